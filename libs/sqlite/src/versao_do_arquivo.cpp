// The reading of a database file's version: its files' state and its log's last commit.
#include "cvl/sqlite/versao_do_arquivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cvl/core/arquivo.hpp"

namespace cvl::sqlite {

namespace {

std::int64_t em_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The state of one file, and `ler(fd, st)` run on it while it is open when it exists; its status-change
// time only when `com_mudanca`.
template <typename Leitura>
VersaoDoArquivo::Estado ler_estado(const std::string& caminho, bool com_mudanca, Leitura ler) {
  VersaoDoArquivo::Estado estado;
  // A FIFO or a device in a file's place counts as no file, and is never waited on.
  struct stat st {};
  const auto aberto = abrir_para_ler(caminho, st);
  if (!aberto) return estado;
  estado = VersaoDoArquivo::Estado{.existe = true,
                                   .dispositivo = static_cast<std::uint64_t>(st.st_dev),
                                   .inode = static_cast<std::uint64_t>(st.st_ino),
                                   .tamanho = static_cast<std::uint64_t>(st.st_size),
                                   .modificado_ns = em_ns(st.st_mtim),
                                   .mudado_ns = com_mudanca ? em_ns(st.st_ctim) : 0};
  if (!ler(aberto->fd(), st)) estado.existe = false;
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

// The log's last commit as SQLite's recovery finds it: the frames are read from the start while their salts
// are the header's and their running checksum holds; the last commit frame among them (one that gives the
// database's size) ends what readers see. Nothing when the header itself is not valid.
bool ler_ultimo_commit(int fd, VersaoDoArquivo& versao) {
  unsigned char cabecalho[32];
  if (::pread(fd, cabecalho, sizeof cabecalho, 0) != static_cast<ssize_t>(sizeof cabecalho)) return true;
  for (int i = 0; i < 12; ++i)
    versao.cabecalho_do_wal[i] = cabecalho[12 + i];
  const std::uint32_t magico = grande(cabecalho);
  const std::uint32_t pagina = grande(cabecalho + 8);
  if ((magico & 0xfffffffe) != 0x377f0682 || pagina < 512 || pagina > 65536 || (pagina & (pagina - 1)) != 0) {
    return true;
  }
  const bool grande_fim = (magico & 1) != 0;
  std::array<std::uint32_t, 2> soma{};
  somar(soma, cabecalho, 24, grande_fim);
  if (soma[0] != grande(cabecalho + 24) || soma[1] != grande(cabecalho + 28)) return true;
  // Read many frames at a time: a log of thousands of frames is otherwise thousands of reads.
  const std::size_t tamanho_do_quadro = 24 + std::size_t{pagina};
  const std::size_t por_leitura = std::max<std::size_t>(1, (std::size_t{1} << 20) / tamanho_do_quadro);
  std::vector<unsigned char> bloco(por_leitura * tamanho_do_quadro);
  for (std::uint32_t n = 1;;) {
    const off_t onde = 32 + static_cast<off_t>(n - 1) * static_cast<off_t>(tamanho_do_quadro);
    const ssize_t lidos = ::pread(fd, bloco.data(), bloco.size(), onde);
    if (lidos <= 0) return true;
    const std::size_t inteiros = static_cast<std::size_t>(lidos) / tamanho_do_quadro;
    if (inteiros == 0) return true;
    for (std::size_t i = 0; i < inteiros; ++i, ++n) {
      const unsigned char* quadro = bloco.data() + i * tamanho_do_quadro;
      if (grande(quadro) == 0 || !std::equal(quadro + 8, quadro + 16, cabecalho + 16)) return true;
      somar(soma, quadro, 8, grande_fim);
      somar(soma, quadro + 24, pagina, grande_fim);
      if (soma[0] != grande(quadro + 16) || soma[1] != grande(quadro + 20)) return true;
      if (grande(quadro + 4) != 0) {
        versao.quadros_do_wal = n;
        versao.soma_do_wal = soma;
      }
    }
  }
}

// What the last look through a "-wal" found, kept per path so that a log nobody wrote since is not read
// whole again at every look. The kernel sets a file's status-change time at every write to it and no
// program can set it back, so while the log keeps its device, inode, size, times and header, and its
// status-change time was already in the past when the look began (a write after the look then gets a later
// one, whatever the granularity of the kernel's clock), it holds the same frames.
struct LeituraDoWal {
  std::uint64_t dispositivo = 0, inode = 0, tamanho = 0;
  std::int64_t modificado_ns = 0, mudado_ns = 0;
  std::array<unsigned char, 32> cabecalho{};
  std::uint32_t quadros = 0;
  std::array<std::uint32_t, 2> soma{};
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

// `ler_ultimo_commit`, through what the last look found while it still holds.
// `inicio`: the clock before the log's status was read.
bool ler_ultimo_commit_lembrado(const std::string& caminho, std::int64_t inicio, int fd,
                                const struct stat& st, VersaoDoArquivo& versao) {
  LeituraDoWal agora{.dispositivo = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .tamanho = static_cast<std::uint64_t>(st.st_size),
                     .modificado_ns = em_ns(st.st_mtim),
                     .mudado_ns = em_ns(st.st_ctim)};
  const bool com_cabecalho = ::pread(fd, agora.cabecalho.data(), agora.cabecalho.size(), 0) ==
                             static_cast<ssize_t>(agora.cabecalho.size());
  const auto mesma = [&](const LeituraDoWal& lembrada) {
    return lembrada.dispositivo == agora.dispositivo && lembrada.inode == agora.inode &&
           lembrada.tamanho == agora.tamanho && lembrada.modificado_ns == agora.modificado_ns &&
           lembrada.mudado_ns == agora.mudado_ns && lembrada.cabecalho == agora.cabecalho;
  };
  WalsLidos& lidos = wals_lidos();
  if (com_cabecalho) {
    std::lock_guard trava(lidos.mutex);
    if (const auto it = lidos.por_caminho.find(caminho); it != lidos.por_caminho.end() && mesma(it->second)) {
      for (int i = 0; i < 12; ++i)
        versao.cabecalho_do_wal[i] = agora.cabecalho[12 + i];
      versao.quadros_do_wal = it->second.quadros;
      versao.soma_do_wal = it->second.soma;
      return true;
    }
  }
  const bool lido = ler_ultimo_commit(fd, versao);
  if (com_cabecalho && agora.mudado_ns < inicio - folga_do_relogio_ns()) {
    agora.quadros = versao.quadros_do_wal;
    agora.soma = versao.soma_do_wal;
    std::lock_guard trava(lidos.mutex);
    if (lidos.por_caminho.size() >= kWalsLembrados) lidos.por_caminho.clear();
    lidos.por_caminho.insert_or_assign(caminho, agora);
  }
  return lido;
}

}  // namespace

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

std::optional<VersaoDoArquivo> versao_do_principal(const std::filesystem::path& principal) {
  VersaoDoArquivo versao;
  // The change counter is bytes 24 to 27 of the database header.
  // SQLite run as root gives a "-wal" or "-journal" the main file's owner at every open, which sets their
  // status-change time though nothing changed: only the main file's counts.
  versao.principal = ler_estado(principal.native(), true, [&](int fd, const struct stat&) {
    return ::pread(fd, versao.contador.data(), versao.contador.size(), 24) >= 0;
  });
  if (!versao.principal.existe) return std::nullopt;
  return versao;
}

std::optional<VersaoDoArquivo> versao_do_arquivo(const std::filesystem::path& principal) {
  auto lida = versao_do_principal(principal);
  if (!lida) return std::nullopt;
  VersaoDoArquivo& versao = *lida;
  const std::string wal = principal.native() + "-wal";
  const std::int64_t inicio = relogio_ns();
  versao.wal = ler_estado(wal, false, [&](int fd, const struct stat& st) {
    return ler_ultimo_commit_lembrado(wal, inicio, fd, st, versao);
  });
  // An empty log holds no commit: the state is the main file's alone, as with none. A reader's open makes
  // one beside a file whose app closed it, and must not make that file's state look changed.
  if (versao.wal.existe && versao.wal.tamanho == 0) versao.wal = {};
  versao.journal =
      ler_estado(principal.native() + "-journal", false, [](int, const struct stat&) { return true; });
  return lida;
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
    return true;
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
