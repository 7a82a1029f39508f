// The file and folder plumbing: descriptors, whole reads and writes, atomic replacement, private folders.
#include "cvl/core/arquivo.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace cvl {
namespace {

// Reads errno when called, so it must come right after the failing call and before anything else
// that may set errno.
std::error_code erro_do_sistema() {
  return {errno, std::generic_category()};
}

class CategoriaDeArquivo final : public std::error_category {
 public:
  const char* name() const noexcept override { return "cvl-arquivo"; }
  // A value outside the enumeration falls through the switch to the numeric text below.
  std::string message(int valor) const override {
    switch (static_cast<FalhaDeArquivo>(valor)) {
      case FalhaDeArquivo::nao_e_comum:
        return "nao e um arquivo comum";
      case FalhaDeArquivo::grande_demais:
        return "arquivo grande demais";
      case FalhaDeArquivo::pasta_alheia:
        return "nao e uma pasta privada deste usuario";
    }
    return "falha de arquivo " + std::to_string(valor);
  }
};

}  // namespace

// Closes the descriptor it holds before taking the other's. Self-assignment is skipped so the
// descriptor is not closed under itself. The source is left holding -1.
Descritor& Descritor::operator=(Descritor&& outro) noexcept {
  if (this != &outro) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(outro.fd_, -1);
  }
  return *this;
}

Descritor::~Descritor() {
  if (fd_ >= 0) ::close(fd_);
}

// Unlike the destructor, this reports a failed close. The descriptor is given up (-1) even then,
// so it is never closed twice.
std::error_code Descritor::fechar() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return erro_do_sistema();
  return {};
}

const std::error_category& categoria_de_arquivo() {
  static const CategoriaDeArquivo categoria;
  return categoria;
}

std::error_code make_error_code(FalhaDeArquivo falha) {
  return {static_cast<int>(falha), categoria_de_arquivo()};
}

// Loops over short writes. EINTR retries, and any other failure returns its errno code, by which
// time part of the bytes may already be written.
std::error_code escrever_tudo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return erro_do_sistema();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code escrever_tudo(int fd, std::span<const std::uint8_t> bytes) {
  return escrever_tudo(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `limite` bounds the total read. For example, with limite 100, 90 bytes held and a 20-byte block,
// 20 > 10 returns grande_demais before appending.
std::expected<std::string, std::error_code> ler_tudo(int fd, std::size_t limite) {
  std::string texto;
  char bloco[65536];
  for (;;) {
    const ssize_t n = ::read(fd, bloco, sizeof bloco);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(erro_do_sistema());
    }
    if (n == 0) break;
    // Compared as a difference rather than a sum so nothing can overflow. The text never exceeds
    // limite, so the subtraction never wraps.
    if (static_cast<std::size_t>(n) > limite - texto.size()) {
      return std::unexpected(make_error_code(FalhaDeArquivo::grande_demais));
    }
    texto.append(bloco, static_cast<std::size_t>(n));
  }
  return texto;
}

// Writes a temporary beside the target and renames it over the target, so a reader sees either the
// old or the new content whole. The pid plus a per-process counter keeps concurrent calls in
// threads or processes from sharing a temporary.
std::error_code substituir_atomicamente(const std::filesystem::path& arquivo, std::string_view conteudo,
                                        Durabilidade durabilidade) {
  static std::atomic<std::uint64_t> chamadas{0};
  const std::string temporario =
      fmt::format("{}.{}-{}.novo", arquivo.native(), ::getpid(), chamadas.fetch_add(1));
  // Only a process of the same pid that died halfway can have left this name: made anew, so that nothing
  // put there (a FIFO, a link) is written through.
  ::unlink(temporario.c_str());
  Descritor d(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (d.fd() < 0) return erro_do_sistema();
  const bool sincronizar = durabilidade == Durabilidade::sincronizada;
  std::error_code e = escrever_tudo(d.fd(), conteudo);
  // With sincronizada, the data is flushed before the rename, so the name never points at content
  // not yet on disk.
  if (!e && sincronizar && ::fsync(d.fd()) != 0) e = erro_do_sistema();
  // A close error is kept only when nothing failed earlier. The first failure is the one returned.
  if (std::error_code f = d.fechar(); !e) e = f;
  if (!e && ::rename(temporario.c_str(), arquivo.c_str()) != 0) e = erro_do_sistema();
  // On any failure the temporary is removed, and the target stays as it was unless the rename had
  // succeeded.
  if (e) {
    ::unlink(temporario.c_str());
    return e;
  }
  // Syncing the folder makes the rename itself durable. A bare file name has an empty parent, so
  // the current folder is used.
  if (sincronizar) {
    sincronizar_pasta(arquivo.parent_path().empty() ? std::filesystem::path(".") : arquivo.parent_path());
  }
  return {};
}

// Best effort: a failed open or fsync of the folder is ignored.
void sincronizar_pasta(const std::filesystem::path& pasta) {
  Descritor d(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd() >= 0) ::fsync(d.fd());
}

// Private means owned by the effective user with no group or other permission bits set.
bool eh_privado(const struct stat& info) {
  return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Creates the folder 0700 when missing. An existing one must be a directory of this user. When
// group or others have bits, recusar refuses, and otherwise chmod narrows it to 0700.
std::error_code exigir_pasta_privada(const std::filesystem::path& pasta, SePastaAberta se_aberta) {
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return erro_do_sistema();
  // lstat: a link planted under the name is refused, not followed.
  struct stat info {};
  if (::lstat(pasta.c_str(), &info) != 0) return erro_do_sistema();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return make_error_code(FalhaDeArquivo::pasta_alheia);
  if (eh_privado(info)) return {};
  if (se_aberta == SePastaAberta::recusar) return make_error_code(FalhaDeArquivo::pasta_alheia);
  if (::chmod(pasta.c_str(), 0700) != 0) return erro_do_sistema();
  return {};
}

namespace {

// `caminho` opened without waiting (a FIFO never blocks the open) and its status, once it is a regular file.
std::expected<Descritor, std::error_code> abrir_sem_esperar(const std::filesystem::path& caminho, int flags,
                                                            mode_t modo, struct stat& info) {
  Descritor d(::open(caminho.c_str(), flags | O_NONBLOCK | O_CLOEXEC, modo));
  if (d.fd() < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing with ENXIO.
    if (errno == ENXIO) return std::unexpected(make_error_code(FalhaDeArquivo::nao_e_comum));
    return std::unexpected(erro_do_sistema());
  }
  if (::fstat(d.fd(), &info) != 0) return std::unexpected(erro_do_sistema());
  // Anything but a regular file is refused, including a FIFO, a device, a directory, or one
  // reached through a followed link.
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(FalhaDeArquivo::nao_e_comum));
  return d;
}

}  // namespace

// The check runs on the non-blocking open, then O_NONBLOCK is cleared so later reads and writes on
// the descriptor block as usual.
std::expected<Descritor, std::error_code> abrir_arquivo_comum(const std::filesystem::path& caminho, int flags,
                                                              mode_t modo) {
  struct stat info {};
  auto d = abrir_sem_esperar(caminho, flags, modo, info);
  if (!d) return d;
  const int estado = ::fcntl(d->fd(), F_GETFL);
  if (estado < 0 || ::fcntl(d->fd(), F_SETFL, estado & ~O_NONBLOCK) != 0) {
    return std::unexpected(erro_do_sistema());
  }
  return d;
}

std::expected<Descritor, std::error_code> abrir_para_ler(const std::filesystem::path& caminho,
                                                         struct stat& info, SeLigacao se_ligacao) {
  // Left non-blocking: that changes nothing in the reads of a regular file.
  const int flags = O_RDONLY | (se_ligacao == SeLigacao::recusar ? O_NOFOLLOW : 0);
  return abrir_sem_esperar(caminho, flags, 0, info);
}

std::expected<std::string, std::error_code> ler_arquivo_comum(const std::filesystem::path& caminho,
                                                              std::size_t limite, SeLigacao se_ligacao) {
  struct stat info {};
  auto d = abrir_para_ler(caminho, info, se_ligacao);
  if (!d) return std::unexpected(d.error());
  // The size from fstat rejects an oversized file before any read. ler_tudo still enforces limite
  // in case the file grew after fstat.
  if (static_cast<std::uintmax_t>(info.st_size) > limite) {
    return std::unexpected(make_error_code(FalhaDeArquivo::grande_demais));
  }
  return ler_tudo(d->fd(), limite);
}

std::error_code copiar_arquivo_comum(const std::filesystem::path& fonte,
                                     const std::filesystem::path& destino) {
  auto origem = abrir_arquivo_comum(fonte, O_RDONLY);
  if (!origem) return origem.error();
  struct stat info {};
  if (::fstat(origem->fd(), &info) != 0) return erro_do_sistema();
  // O_TRUNC overwrites an existing destination, and O_NOFOLLOW refuses a link in its place.
  Descritor alvo(::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (alvo.fd() < 0) return erro_do_sistema();
  // The source's permission bits are copied, special bits included (07777), replacing the 0600
  // given at creation.
  if (::fchmod(alvo.fd(), info.st_mode & 07777) != 0) return erro_do_sistema();
  std::string bloco(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t lidos = ::read(origem->fd(), bloco.data(), bloco.size());
    if (lidos < 0) {
      if (errno == EINTR) continue;
      return erro_do_sistema();
    }
    if (lidos == 0) break;
    if (auto e = escrever_tudo(alvo.fd(), std::string_view(bloco.data(), static_cast<std::size_t>(lidos))))
      return e;
  }
  // Returns the close result so a failure reported only at close is not lost.
  return alvo.fechar();
}

}  // namespace cvl
