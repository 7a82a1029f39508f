#include "cvl/sqlite/versao_do_arquivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cvl/core/arquivo.hpp"

namespace cvl::sqlite {

namespace {

std::int64_t em_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The state of one file, and `ler(fd, estado)` run on it while it is open when it exists; its status-change
// time only when `com_mudanca`.
template <typename Leitura>
VersaoDoArquivo::Estado ler_estado(const std::string& caminho, bool com_mudanca, Leitura ler) {
  VersaoDoArquivo::Estado estado;
  // A FIFO or a device in a file's place counts as no file, and is never waited on.
  const auto aberto = abrir_arquivo_comum(caminho, O_RDONLY);
  if (!aberto) return estado;
  const int fd = aberto->fd();
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    estado = VersaoDoArquivo::Estado{.existe = true,
                                     .dispositivo = static_cast<std::uint64_t>(st.st_dev),
                                     .inode = static_cast<std::uint64_t>(st.st_ino),
                                     .tamanho = static_cast<std::uint64_t>(st.st_size),
                                     .modificado_ns = em_ns(st.st_mtim),
                                     .mudado_ns = com_mudanca ? em_ns(st.st_ctim) : 0};
    if (!ler(fd)) estado.existe = false;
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
  std::vector<unsigned char> quadro(24 + pagina);
  for (std::uint32_t n = 1;; ++n) {
    const off_t onde = 32 + static_cast<off_t>(n - 1) * static_cast<off_t>(quadro.size());
    if (::pread(fd, quadro.data(), quadro.size(), onde) != static_cast<ssize_t>(quadro.size())) return true;
    if (grande(quadro.data()) == 0 || !std::equal(quadro.begin() + 8, quadro.begin() + 16, cabecalho + 16)) {
      return true;
    }
    somar(soma, quadro.data(), 8, grande_fim);
    somar(soma, quadro.data() + 24, pagina, grande_fim);
    if (soma[0] != grande(quadro.data() + 16) || soma[1] != grande(quadro.data() + 20)) return true;
    if (grande(quadro.data() + 4) != 0) {
      versao.quadros_do_wal = n;
      versao.soma_do_wal = soma;
    }
  }
}

}  // namespace

std::optional<VersaoDoArquivo> versao_do_arquivo(const std::filesystem::path& principal) {
  VersaoDoArquivo versao;
  // The change counter is bytes 24 to 27 of the database header.
  // SQLite run as root gives a "-wal" or "-journal" the main file's owner at every open, which sets their
  // status-change time though nothing changed: only the main file's counts.
  versao.principal = ler_estado(principal.native(), true, [&](int fd) {
    return ::pread(fd, versao.contador.data(), versao.contador.size(), 24) >= 0;
  });
  if (!versao.principal.existe) return std::nullopt;
  versao.wal =
      ler_estado(principal.native() + "-wal", false, [&](int fd) { return ler_ultimo_commit(fd, versao); });
  versao.journal = ler_estado(principal.native() + "-journal", false, [](int) { return true; });
  return versao;
}

}  // namespace cvl::sqlite
