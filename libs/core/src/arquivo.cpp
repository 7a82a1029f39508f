#include "cvl/core/arquivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cvl {
namespace {

std::error_code erro_do_sistema() {
  return {errno, std::generic_category()};
}

class CategoriaDeArquivo final : public std::error_category {
 public:
  const char* name() const noexcept override { return "cvl-arquivo"; }
  std::string message(int valor) const override {
    switch (static_cast<FalhaDeArquivo>(valor)) {
      case FalhaDeArquivo::nao_e_comum:
        return "nao e um arquivo comum";
      case FalhaDeArquivo::grande_demais:
        return "arquivo grande demais";
    }
    return "falha de arquivo " + std::to_string(valor);
  }
};

}  // namespace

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

std::expected<Descritor, std::error_code> abrir_arquivo_comum(const std::filesystem::path& caminho, int flags,
                                                              mode_t modo) {
  Descritor d(::open(caminho.c_str(), flags | O_NONBLOCK | O_CLOEXEC, modo));
  if (d.fd() < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing with ENXIO.
    if (errno == ENXIO) return std::unexpected(make_error_code(FalhaDeArquivo::nao_e_comum));
    return std::unexpected(erro_do_sistema());
  }
  struct stat info {};
  if (::fstat(d.fd(), &info) != 0) return std::unexpected(erro_do_sistema());
  if (!S_ISREG(info.st_mode)) return std::unexpected(make_error_code(FalhaDeArquivo::nao_e_comum));
  const int estado = ::fcntl(d.fd(), F_GETFL);
  if (estado < 0 || ::fcntl(d.fd(), F_SETFL, estado & ~O_NONBLOCK) != 0) {
    return std::unexpected(erro_do_sistema());
  }
  return d;
}

std::expected<std::string, std::error_code> ler_arquivo_comum(const std::filesystem::path& caminho,
                                                              std::size_t limite) {
  auto d = abrir_arquivo_comum(caminho, O_RDONLY);
  if (!d) return std::unexpected(d.error());
  struct stat info {};
  if (::fstat(d->fd(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > limite) {
    return std::unexpected(make_error_code(FalhaDeArquivo::grande_demais));
  }
  std::string texto;
  char bloco[65536];
  for (;;) {
    const ssize_t n = ::read(d->fd(), bloco, sizeof bloco);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(erro_do_sistema());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > limite - texto.size()) {
      return std::unexpected(make_error_code(FalhaDeArquivo::grande_demais));
    }
    texto.append(bloco, static_cast<std::size_t>(n));
  }
  return texto;
}

std::error_code copiar_arquivo_comum(const std::filesystem::path& fonte,
                                     const std::filesystem::path& destino) {
  auto origem = abrir_arquivo_comum(fonte, O_RDONLY);
  if (!origem) return origem.error();
  struct stat info {};
  if (::fstat(origem->fd(), &info) != 0) return erro_do_sistema();
  Descritor alvo(::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (alvo.fd() < 0) return erro_do_sistema();
  if (::fchmod(alvo.fd(), info.st_mode & 07777) != 0) return erro_do_sistema();
  std::string bloco(std::size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t lidos = ::read(origem->fd(), bloco.data(), bloco.size());
    if (lidos < 0) {
      if (errno == EINTR) continue;
      return erro_do_sistema();
    }
    if (lidos == 0) break;
    for (ssize_t feitos = 0; feitos < lidos;) {
      const ssize_t n = ::write(alvo.fd(), bloco.data() + feitos, static_cast<std::size_t>(lidos - feitos));
      if (n < 0) {
        if (errno == EINTR) continue;
        return erro_do_sistema();
      }
      feitos += n;
    }
  }
  return alvo.fechar();
}

}  // namespace cvl
