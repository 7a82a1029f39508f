// The reading of a database file's version: its files' state and its log's last commit.
#include "cvl/sqlite/versao_do_arquivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cvl/core/arquivo.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace {

std::int64_t em_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

VersaoDoArquivo::Estado estado_de(const struct stat& st, bool com_mudanca) {
  return VersaoDoArquivo::Estado{.existe = true,
                                 .dispositivo = static_cast<std::uint64_t>(st.st_dev),
                                 .inode = static_cast<std::uint64_t>(st.st_ino),
                                 .tamanho = static_cast<std::uint64_t>(st.st_size),
                                 .modificado_ns = em_ns(st.st_mtim),
                                 .mudado_ns = com_mudanca ? em_ns(st.st_ctim) : 0};
}

// The state of one file, and `ler(fd, st)` run on it while it is open when it exists; its status-change
// time only when `com_mudanca`. A `ler` that answers a bool answers whether the file counts as there.
template <typename Leitura>
VersaoDoArquivo::Estado ler_estado(const std::string& caminho, bool com_mudanca, Leitura ler) {
  VersaoDoArquivo::Estado estado;
  // A FIFO or a device in a file's place counts as no file, and is never waited on.
  struct stat st {};
  const auto aberto = abrir_para_ler(caminho, st);
  if (!aberto) return estado;
  estado = estado_de(st, com_mudanca);
  if constexpr (std::is_void_v<std::invoke_result_t<Leitura&, int, const struct stat&>>) {
    ler(aberto->fd(), st);
  } else if (!ler(aberto->fd(), st)) {
    estado.existe = false;
  }
  return estado;
}

std::uint32_t grande(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t pequeno(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// SQLite's running checksum of a "-wal": over 32-bit words two at a time, in the byte order that the log's
// magic number names.
void somar(std::array<std::uint32_t, 2>& soma, const unsigned char* dados, std::size_t n, bool grande_fim) {
  const auto palavra = grande_fim ? grande : pequeno;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    soma[0] += palavra(dados + i) + soma[1];
    soma[1] += palavra(dados + i + 4) + soma[0];
  }
}

// Frames whose running checksum the looks of this process computed.
std::atomic<std::uint64_t> quadros_somados{0};

// A log's header that SQLite reads frames after (its magic number, page size and checksum hold): its bytes,
// the byte order of its checksums, the page size and the running checksum over it, which the first frame's
// goes on from.
struct CabecalhoDoWal {
  std::array<unsigned char, 32> bytes{};
  bool grande_fim = false;
  std::uint32_t pagina = 0;
  std::array<std::uint32_t, 2> soma{};
};

// Reads the log's header into `versao` (its checkpoint sequence and salts) and `cabecalho`; whether SQLite
// reads any frame after it.
bool ler_cabecalho(int fd, CabecalhoDoWal& cabecalho, VersaoDoArquivo& versao) {
  auto& bytes = cabecalho.bytes;
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return false;
  std::copy(bytes.begin() + 12, bytes.begin() + 24, versao.cabecalho_do_wal.begin());
  const std::uint32_t magico = grande(bytes.data());
  cabecalho.pagina = grande(bytes.data() + 8);
  const std::uint32_t pagina = cabecalho.pagina;
  if ((magico & 0xfffffffe) != 0x377f0682 || pagina < 512 || pagina > 65536 || (pagina & (pagina - 1)) != 0) {
    return false;
  }
  cabecalho.grande_fim = (magico & 1) != 0;
  cabecalho.soma = {};
  somar(cabecalho.soma, bytes.data(), 24, cabecalho.grande_fim);
  return cabecalho.soma[0] == grande(bytes.data() + 24) && cabecalho.soma[1] == grande(bytes.data() + 28);
}

// A commit frame of a log: its number (0 for none), the running checksum of the frames before it, and its own
// frame header (page number, the database's size, the salts and its running checksum).
struct Commit {
  std::uint32_t quadro = 0;
  std::array<std::uint32_t, 2> soma_antes{};
  std::array<unsigned char, 24> cabecalho{};
  friend bool operator==(const Commit&, const Commit&) = default;
};

// Whether `quadro` (a whole frame) follows on from the running checksum `soma` as SQLite's recovery takes it:
// the header's salts, and its checksum over its first 8 bytes and its page; `soma` then runs through it.
bool quadro_valido(const CabecalhoDoWal& cabecalho, const unsigned char* quadro,
                   std::array<std::uint32_t, 2>& soma) {
  if (grande(quadro) == 0 || !std::equal(quadro + 8, quadro + 16, cabecalho.bytes.begin() + 16)) return false;
  somar(soma, quadro, 8, cabecalho.grande_fim);
  somar(soma, quadro + 24, cabecalho.pagina, cabecalho.grande_fim);
  quadros_somados.fetch_add(1, std::memory_order_relaxed);
  return soma[0] == grande(quadro + 16) && soma[1] == grande(quadro + 20);
}

// Walks the log's frames from number `n` on, `soma` being the running checksum through frame `n - 1` (the
// header's for frame 1), while they are valid, as SQLite's recovery does: each commit frame among them (one
// that gives the database's size) becomes the last commit of `versao`, and `commit`.
void seguir_quadros(int fd, const CabecalhoDoWal& cabecalho, std::uint32_t n,
                    std::array<std::uint32_t, 2> soma, VersaoDoArquivo& versao, Commit& commit) {
  const std::size_t tamanho_do_quadro = 24 + std::size_t{cabecalho.pagina};
  // One frame first (a log that nobody wrote to since ends there), then ever more at a time up to 1 MiB: a
  // log of thousands of frames is otherwise thousands of reads.
  const std::size_t maximo = std::max<std::size_t>(1, (std::size_t{1} << 20) / tamanho_do_quadro);
  std::vector<unsigned char> bloco;
  for (std::size_t por_leitura = 1;; por_leitura = std::min(maximo, 2 * por_leitura)) {
    bloco.resize(por_leitura * tamanho_do_quadro);
    const off_t onde = 32 + static_cast<off_t>(n - 1) * static_cast<off_t>(tamanho_do_quadro);
    const ssize_t lidos = ::pread(fd, bloco.data(), bloco.size(), onde);
    if (lidos <= 0) return;
    const std::size_t inteiros = static_cast<std::size_t>(lidos) / tamanho_do_quadro;
    if (inteiros == 0) return;
    for (std::size_t i = 0; i < inteiros; ++i, ++n) {
      const unsigned char* quadro = bloco.data() + i * tamanho_do_quadro;
      const auto antes = soma;
      if (!quadro_valido(cabecalho, quadro, soma)) return;
      if (grande(quadro + 4) != 0) {
        versao.quadros_do_wal = n;
        versao.soma_do_wal = soma;
        commit.quadro = n;
        commit.soma_antes = antes;
        std::copy(quadro, quadro + 24, commit.cabecalho.begin());
      }
    }
  }
}

// What the last look through a "-wal" found, kept per path so that a log nobody wrote since is not read
// whole again at every look: the log's device, inode, size, modification time and header, and its last
// commit.
//
// Why such a log still holds the same frames up to that commit. SQLite only ever writes a log's frames past
// the last commit that its index names, one after the other; it writes frames from the first one again only
// after it started the log over, which gives the log a new header (the first salt counts up, the second is
// new at random) first. The one way its writers put other bytes in a frame at or before a commit found in
// the log is the next writer after one that died between putting its commit in the log and naming it in
// the index: it writes from the frame after the last one named, so if it went on past the log's old end, it
// wrote that commit frame over too. So a look is taken up again once the log grew; else only while the log
// keeps its modification time, and only when that time was already more than two of the kernel clock's
// ticks in the past when the look began (a later write, whoever makes it, then always gets another time).
// The log's status-change time is no key: SQLite run as root gives the log the database's owner at every
// open, which sets it though no byte changed. A look that is taken up reads the commit frame again (its
// header, and its checksum over its page from the checksum before it) and walks the frames after it as the
// first look did: a commit put after it, within the log's old length or past it, is found, and so is that
// frame written over, even where a program other than SQLite set the log's times back.
struct LeituraDoWal {
  std::uint64_t dispositivo = 0, inode = 0, tamanho = 0;
  std::int64_t modificado_ns = 0;
  std::array<unsigned char, 32> cabecalho{};
  Commit commit;
  bool assentada = false;  // its modification time was settled
};
constexpr std::size_t kWalsLembrados = 64;

struct WalsLidos {
  std::mutex mutex;
  std::unordered_map<std::string, LeituraDoWal> por_caminho;
};
WalsLidos& wals_lidos() {
  static auto* unico = new WalsLidos;  // never destroyed: a look may come while the program ends
  return *unico;
}

// Goes on from the commit that an earlier look found in this log, when it stands there still.
bool retomar(int fd, const CabecalhoDoWal& cabecalho, const Commit& lembrado, VersaoDoArquivo& versao,
             Commit& commit) {
  const std::size_t tamanho_do_quadro = 24 + std::size_t{cabecalho.pagina};
  std::vector<unsigned char> quadro(tamanho_do_quadro);
  const off_t onde = 32 + static_cast<off_t>(lembrado.quadro - 1) * static_cast<off_t>(tamanho_do_quadro);
  if (::pread(fd, quadro.data(), quadro.size(), onde) != static_cast<ssize_t>(quadro.size()) ||
      !std::equal(lembrado.cabecalho.begin(), lembrado.cabecalho.end(), quadro.begin())) {
    return false;
  }
  auto soma = lembrado.soma_antes;
  if (!quadro_valido(cabecalho, quadro.data(), soma)) return false;
  versao.quadros_do_wal = lembrado.quadro;
  versao.soma_do_wal = soma;
  commit = lembrado;
  seguir_quadros(fd, cabecalho, lembrado.quadro + 1, soma, versao, commit);
  return true;
}

// The last commit of the log of the database file `principal` as SQLite's recovery finds it: the frames are
// read from the start while their salts are the header's and their running checksum holds; the last commit
// frame among them ends what readers see. Nothing when the header itself is not valid. Through what the last
// look found while it still holds. `inicio`: the clock before the log's status was read.
void ler_ultimo_commit_lembrado(const std::string& principal, std::int64_t inicio, int fd,
                                const struct stat& st, VersaoDoArquivo& versao) {
  CabecalhoDoWal cabecalho;
  if (!ler_cabecalho(fd, cabecalho, versao)) return;
  LeituraDoWal agora{.dispositivo = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .tamanho = 0,
                     .modificado_ns = em_ns(st.st_mtim),
                     .cabecalho = cabecalho.bytes,
                     .commit = {},
                     .assentada = em_ns(st.st_mtim) < inicio - folga_do_relogio_ns()};
  std::optional<LeituraDoWal> lembrada;
  WalsLidos& lidos = wals_lidos();
  {
    std::lock_guard trava(lidos.mutex);
    if (const auto it = lidos.por_caminho.find(principal); it != lidos.por_caminho.end()) {
      const LeituraDoWal& l = it->second;
      if (l.dispositivo == agora.dispositivo && l.inode == agora.inode && l.cabecalho == agora.cabecalho &&
          ((l.assentada && l.modificado_ns == agora.modificado_ns) ||
           static_cast<std::uint64_t>(st.st_size) > l.tamanho)) {
        lembrada = l;
      }
    }
  }
  if (!lembrada || !retomar(fd, cabecalho, lembrada->commit, versao, agora.commit)) {
    versao.quadros_do_wal = 0;
    versao.soma_do_wal = {};
    agora.commit = {};
    seguir_quadros(fd, cabecalho, 1, cabecalho.soma, versao, agora.commit);
  }
  if (agora.commit.quadro == 0) return;
  // The log's end once the look was over, at or past the commit frame: a writer that goes past it wrote
  // every frame from where it began, so a commit frame it wrote over no longer reads the same.
  struct stat fim {};
  const std::uint64_t fim_do_commit =
      32 + std::uint64_t{agora.commit.quadro} * (24 + std::uint64_t{cabecalho.pagina});
  agora.tamanho = ::fstat(fd, &fim) == 0 ? std::max(static_cast<std::uint64_t>(fim.st_size), fim_do_commit)
                                         : std::numeric_limits<std::uint64_t>::max();
  // A log found as it was needs no new record.
  if (lembrada && lembrada->commit == agora.commit && lembrada->modificado_ns == agora.modificado_ns &&
      lembrada->tamanho == agora.tamanho) {
    return;
  }
  std::lock_guard trava(lidos.mutex);
  if (lidos.por_caminho.size() >= kWalsLembrados) lidos.por_caminho.clear();
  lidos.por_caminho.insert_or_assign(principal, agora);
}

}  // namespace

std::uint64_t quadros_somados_do_wal() {
  return quadros_somados.load(std::memory_order_relaxed);
}

std::int64_t relogio_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return em_ns(t);
}

std::int64_t folga_do_relogio_ns() {
  static const std::int64_t folga = [] {
    timespec tique{};
    // A kernel that does not say: the coarsest tick it may have (HZ 100), and more.
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tique) != 0) return std::int64_t{100'000'000};
    return std::max<std::int64_t>(2 * em_ns(tique), 1'000'000);
  }();
  return folga;
}

bool versao_assentada(const VersaoDoArquivo& versao, std::int64_t lida_em_ns) {
  return versao.principal.mudado_ns < lida_em_ns - folga_do_relogio_ns();
}

namespace {

// The database header's write version (byte 18) and change counter (bytes 24 to 27).
bool ler_cabecalho(int fd, VersaoDoArquivo& versao) {
  std::array<unsigned char, 10> bytes{};
  if (::pread(fd, bytes.data(), bytes.size(), 18) < 0) return false;
  versao.formato = bytes[0];
  std::copy(bytes.begin() + 6, bytes.end(), versao.contador.begin());
  return true;
}

// The companions of the main file `principal` into `versao`.
void ler_companheiros(const std::filesystem::path& principal, VersaoDoArquivo& versao) {
  const std::string wal = principal.native() + "-wal";
  const std::int64_t inicio = relogio_ns();
  versao.wal = ler_estado(wal, false, [&](int fd, const struct stat& st) {
    ler_ultimo_commit_lembrado(principal.native(), inicio, fd, st, versao);
  });
  // An empty log holds no commit: the state is the main file's alone, as with none. A reader's open makes
  // one beside a file whose app closed it, and must not make that file's state look changed.
  if (versao.wal.existe && versao.wal.tamanho == 0) versao.wal = {};
  versao.journal = ler_estado(principal.native() + "-journal", false, [](int, const struct stat&) {});
}

}  // namespace

std::optional<VersaoDoArquivo> versao_do_principal(const std::filesystem::path& principal) {
  VersaoDoArquivo versao;
  // SQLite run as root gives a "-wal" or "-journal" the main file's owner at every open, which sets their
  // status-change time though nothing changed: only the main file's counts.
  versao.principal = ler_estado(principal.native(), true,
                                [&](int fd, const struct stat&) { return ler_cabecalho(fd, versao); });
  if (!versao.principal.existe) return std::nullopt;
  return versao;
}

std::optional<VersaoDoArquivo> versao_do_arquivo(const std::filesystem::path& principal) {
  auto lida = versao_do_principal(principal);
  if (!lida) return std::nullopt;
  ler_companheiros(principal, *lida);
  return lida;
}

std::optional<VersaoDoArquivo> versao_pelo_descritor(const std::filesystem::path& principal, int descritor) {
  struct stat aberto {};
  struct stat no_caminho {};
  if (::fstat(descritor, &aberto) != 0 || !S_ISREG(aberto.st_mode) ||
      ::stat(principal.c_str(), &no_caminho) != 0 || no_caminho.st_dev != aberto.st_dev ||
      no_caminho.st_ino != aberto.st_ino) {
    return std::nullopt;
  }
  VersaoDoArquivo versao;
  versao.principal = estado_de(aberto, true);
  if (!ler_cabecalho(descritor, versao)) return std::nullopt;
  ler_companheiros(principal, versao);
  return versao;
}

bool versao_firme(const VersaoDoArquivo& versao) {
  return versao.wal.existe || versao.formato == 1;
}

bool ultimo_commit_visivel(const std::filesystem::path& principal, const VersaoDoArquivo& versao) {
  if (!versao.wal.existe) return true;
  // SQLite's index header, twice over at the start of the "-shm", in the machine's byte order: version,
  // unused, change counter, initialised and checksum-order bytes, page size, then the last commit's frame,
  // the database's size, that frame's running checksum, the log's salts (as the log's header has them) and
  // the header's own checksum. A writer puts the second copy first; readers take the header only while the
  // two are equal.
  constexpr std::size_t kCabecalho = 48;
  std::array<unsigned char, 2 * kCabecalho> indice{};
  bool inteiro = false;
  ler_estado(principal.native() + "-shm", false, [&](int fd, const struct stat&) {
    inteiro = ::pread(fd, indice.data(), indice.size(), 0) == static_cast<ssize_t>(indice.size());
  });
  const auto u32 = [&](std::size_t onde) {
    std::uint32_t n = 0;
    std::memcpy(&n, indice.data() + onde, sizeof n);
    return n;
  };
  constexpr std::uint32_t kVersaoDoIndice = 3007000;
  // No index that a reader would take as it is: the first connection to open the file rebuilds it from the
  // log, finding what `versao` found.
  if (!inteiro || (u32(0) != kVersaoDoIndice && u32(kCabecalho) != kVersaoDoIndice) ||
      (indice[12] == 0 && indice[kCabecalho + 12] == 0)) {
    return true;
  }
  // A header being put in place belongs to a commit that is not yet everyone's.
  if (!std::equal(indice.begin(), indice.begin() + kCabecalho, indice.begin() + kCabecalho)) return false;
  if (u32(16) != versao.quadros_do_wal) return false;
  if (versao.quadros_do_wal == 0) return true;
  return u32(24) == versao.soma_do_wal[0] && u32(28) == versao.soma_do_wal[1] &&
         std::equal(indice.begin() + 32, indice.begin() + 40, versao.cabecalho_do_wal.begin() + 4);
}

namespace {

// The numbers of a version in their order, as one list: each file's state, then the header fields.
template <typename V, typename F>
void cada_numero(V& versao, F&& f) {
  for (auto* estado : {&versao.principal, &versao.wal, &versao.journal}) {
    f(estado->existe);
    f(estado->dispositivo);
    f(estado->inode);
    f(estado->tamanho);
    f(estado->modificado_ns);
    f(estado->mudado_ns);
  }
  for (auto& byte : versao.contador)
    f(byte);
  f(versao.formato);
  for (auto& byte : versao.cabecalho_do_wal)
    f(byte);
  f(versao.quadros_do_wal);
  for (auto& soma : versao.soma_do_wal)
    f(soma);
}

}  // namespace

std::string texto_da_versao(const VersaoDoArquivo& versao) {
  std::string texto;
  cada_numero(versao, [&](const auto& n) {
    if (!texto.empty()) texto += ' ';
    if constexpr (std::is_same_v<std::decay_t<decltype(n)>, bool>) {
      texto += n ? '1' : '0';
    } else if constexpr (std::is_signed_v<std::decay_t<decltype(n)>>) {
      texto += std::to_string(static_cast<std::int64_t>(n));
    } else {
      texto += std::to_string(static_cast<std::uint64_t>(n));
    }
  });
  return texto;
}

std::optional<VersaoDoArquivo> versao_do_texto(std::string_view texto) {
  VersaoDoArquivo versao;
  bool ok = true;
  cada_numero(versao, [&](auto& n) {
    using T = std::decay_t<decltype(n)>;
    if (!ok) return;
    const std::size_t fim = std::min(texto.find(' '), texto.size());
    const std::string_view palavra = texto.substr(0, fim);
    texto.remove_prefix(fim == texto.size() ? fim : fim + 1);
    if constexpr (std::is_same_v<T, bool>) {
      ok = palavra == "0" || palavra == "1";
      n = palavra == "1";
    } else {
      const auto [fim_lido, erro] = std::from_chars(palavra.data(), palavra.data() + palavra.size(), n);
      ok = !palavra.empty() && erro == std::errc() && fim_lido == palavra.data() + palavra.size();
    }
  });
  if (!ok || !texto.empty()) return std::nullopt;
  return versao;
}

}  // namespace cvl::sqlite
