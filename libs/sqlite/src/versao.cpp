#include "cvl/sqlite/versao.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cvl/core/arquivo.hpp"

namespace cvl::sqlite {

namespace {

std::int64_t em_ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The state of one file and, when it exists, `bytes` bytes from `posicao` (left zero when it is shorter); its
// status-change time only when `com_mudanca`.
template <std::size_t N>
VersaoDoArquivo::Estado ler_estado(const std::string& caminho, off_t posicao,
                                   std::array<unsigned char, N>* bytes, bool com_mudanca) {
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
    if (bytes != nullptr && ::pread(fd, bytes->data(), N, posicao) < 0) estado.existe = false;
  }
  return estado;
}

}  // namespace

std::optional<VersaoDoArquivo> versao_do_arquivo(const std::filesystem::path& principal) {
  VersaoDoArquivo versao;
  // The change counter is bytes 24 to 27 of the database header; the "-wal" header holds the checkpoint
  // sequence and the two salts in bytes 12 to 23.
  // SQLite run as root gives a "-wal" or "-journal" the main file's owner at every open, which sets their
  // status-change time though nothing changed: only the main file's counts.
  versao.principal = ler_estado(principal.native(), 24, &versao.contador, true);
  if (!versao.principal.existe) return std::nullopt;
  versao.wal = ler_estado(principal.native() + "-wal", 12, &versao.cabecalho_do_wal, false);
  versao.journal = ler_estado<1>(principal.native() + "-journal", 0, nullptr, false);
  return versao;
}

}  // namespace cvl::sqlite
