#include "cvl/core/registro_em_disco.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/fnv.hpp"

namespace cvl {

namespace {

// The last line of a record: this word and the hash of everything before it.
constexpr std::string_view kSelo = "selo ";

std::string selo_de(std::string_view texto) {
  return fmt::format("{}{:016x}\n", kSelo, fnv1a_64(texto));
}

std::error_code erro_do_sistema() {
  return {errno, std::generic_category()};
}

}  // namespace

std::error_code gravar_registro(const std::filesystem::path& arquivo, std::string_view texto) {
  // The seal is a line of its own.
  if (!texto.empty() && texto.back() != '\n') return std::make_error_code(std::errc::invalid_argument);
  const std::string temporario = fmt::format("{}.{}.novo", arquivo.native(), ::getpid());
  // Made anew, so that nothing put there under this name (a FIFO, a link) is written through.
  ::unlink(temporario.c_str());
  Descritor d(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (d.fd() < 0) return erro_do_sistema();
  std::string inteiro(texto);
  inteiro += selo_de(texto);
  std::error_code e = escrever_tudo(d.fd(), inteiro);
  if (std::error_code f = d.fechar(); !e) e = f;
  if (!e && ::rename(temporario.c_str(), arquivo.c_str()) != 0) e = erro_do_sistema();
  if (e) ::unlink(temporario.c_str());
  return e;
}

std::optional<std::string> ler_registro(const std::filesystem::path& arquivo, std::size_t limite) {
  auto lido = ler_arquivo_comum(arquivo, limite);
  if (!lido) return std::nullopt;
  std::string& texto = *lido;
  if (texto.empty() || texto.back() != '\n') return std::nullopt;
  const std::size_t inicio = texto.rfind('\n', texto.size() - 2);
  const std::size_t corpo = inicio == std::string::npos ? 0 : inicio + 1;
  if (std::string_view(texto).substr(corpo) != selo_de(std::string_view(texto).substr(0, corpo))) {
    return std::nullopt;
  }
  texto.resize(corpo);
  return std::move(texto);
}

}  // namespace cvl
