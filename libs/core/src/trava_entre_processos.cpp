// The lock files of the working folders and their `flock` locks, shared or alone.
#include "cvl/core/trava_entre_processos.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cvl/core/fnv.hpp"
#include "cvl/core/pastas.hpp"

namespace cvl {

namespace fs = std::filesystem;

namespace {

// Defaults to the caller's source location, so the error points at the failing check.
Erro trava_alheia(std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::permission_denied,
                   "o arquivo de trava nao e um arquivo privado deste usuario", onde);
}

}  // namespace

// The key is hashed with 64-bit FNV-1a into 16 hex digits, e.g. base/corvalen/travas/<hash>; keys
// with the same hash share one lock.
fs::path arquivo_da_trava(const fs::path& base, std::string_view chave) {
  return base / "corvalen" / "travas" / fmt::format("{:016x}", fnv1a_64(chave));
}

Resultado<TravaEntreProcessos> TravaEntreProcessos::travar(const fs::path& arquivo, ModoDaTrava modo) {
  // O_NOFOLLOW makes a link in place of the file fail with ELOOP, reported as a foreign file; a
  // new file is created with mode 0600.
  const int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno == ELOOP ? trava_alheia() : erro_de_io(errno));
  TravaEntreProcessos trava(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(erro_de_io(errno));
  // Only a regular file that passes eh_privado is locked.
  if (!S_ISREG(st.st_mode) || !eh_privado(st)) return std::unexpected(trava_alheia());
  const int operacao = modo == ModoDaTrava::exclusiva ? LOCK_EX : LOCK_SH;
  // flock blocks until the lock is granted, retrying after signal interruptions.
  while (::flock(fd, operacao) != 0) {
    if (errno != EINTR) return std::unexpected(erro_de_io(errno));
  }
  return trava;
}

Resultado<TravaEntreProcessos> TravaEntreProcessos::travar(const fs::path& base, std::string_view chave,
                                                           ModoDaTrava modo) {
  const fs::path arquivo = arquivo_da_trava(base, chave);
  // The folders are made once; every later lock finds them with one look.
  if (struct stat pasta{}; ::lstat(arquivo.parent_path().c_str(), &pasta) != 0) {
    if (auto e = criar_pastas(arquivo.parent_path())) return std::unexpected(erro_de_io(e));
  }
  if (const std::error_code e = exigir_pasta_privada(arquivo.parent_path())) {
    return std::unexpected(e == FalhaDeArquivo::pasta_alheia ? trava_alheia() : erro_de_io(e));
  }
  return travar(arquivo, modo);
}

}  // namespace cvl
