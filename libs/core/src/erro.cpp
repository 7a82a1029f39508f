// The error codes' names and texts, and the factories of the common errors.
#include "cvl/core/erro.hpp"

#include <fmt/format.h>

#include "cvl/core/texto.hpp"

namespace cvl {

// Maps each enumerator to its snake_case name, the stable part of the keys and texts built below.
std::string_view nome_do_codigo(CodigoDeErro code) {
  switch (code) {
    case CodigoDeErro::adb_missing:
      return "adb_missing";
    case CodigoDeErro::device_unreachable:
      return "device_unreachable";
    case CodigoDeErro::not_debuggable:
      return "not_debuggable";
    case CodigoDeErro::permission_denied:
      return "permission_denied";
    case CodigoDeErro::database_locked:
      return "database_locked";
    case CodigoDeErro::sql:
      return "sql";
    case CodigoDeErro::timeout:
      return "timeout";
    case CodigoDeErro::corrupt:
      return "corrupt";
    case CodigoDeErro::database_not_found:
      return "database_not_found";
    case CodigoDeErro::invalid_argument:
      return "invalid_argument";
    case CodigoDeErro::read_only:
      return "read_only";
    case CodigoDeErro::assistant_failed:
      return "assistant_failed";
    case CodigoDeErro::unsupported_dialect:
      return "unsupported_dialect";
    case CodigoDeErro::update_failed:
      return "update_failed";
  }
  // Only a value cast from outside the enumeration lands here.
  return "unknown";
}

// For example, database_locked gives "error.database_locked".
std::string chave_do_codigo(CodigoDeErro code) {
  return fmt::format("error.{}", nome_do_codigo(code));
}

// The same name with the "cvl:error." prefix; for example, sql gives "cvl:error.sql".
std::string texto_do_codigo(CodigoDeErro code) {
  return fmt::format("cvl:error.{}", nome_do_codigo(code));
}

// Callable only on an rvalue. An existing key has its value replaced rather than gaining a second
// entry. The error is moved out so calls chain.
Erro Erro::com_detalhe(std::string_view key, std::string value) && {
  auto it = details.find(key);
  if (it == details.end()) {
    details.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
  return std::move(*this);
}

// Empty view when there is no "message" detail. The view points into `details`, so it lasts only
// while the error lives and the entry is unchanged.
std::string_view Erro::mensagem() const {
  auto it = details.find("message");
  return it == details.end() ? std::string_view() : std::string_view(it->second);
}

std::string texto_de_origem(const std::source_location& onde) {
  return fmt::format("{}:{}", onde.file_name(), onde.line());
}

Erro novo_erro(CodigoDeErro code, std::source_location onde) {
  return Erro{.code = code, .details = {}, .origem = texto_de_origem(onde)};
}

Erro novo_erro(CodigoDeErro code, std::string mensagem, std::source_location onde) {
  return novo_erro(code, onde).com_detalhe("message", std::move(mensagem));
}

// Every system I/O error becomes permission_denied, with the system's text as its message.
Erro erro_de_io(const std::error_code& erro, std::source_location onde) {
  return novo_erro(CodigoDeErro::permission_denied, texto_de_erro_do_sistema(erro), onde);
}

Erro erro_de_io(int numero, std::source_location onde) {
  return novo_erro(CodigoDeErro::permission_denied, texto_de_erro_do_sistema(numero), onde);
}

Erro com_detalhe(Erro erro, std::string_view key, std::string value) {
  return std::move(erro).com_detalhe(key, std::move(value));
}

// Only PacoteInvalido puts caller data, the package name, into its text.
std::string texto_do_erro_de_entrada(const ErroDeEntrada& e) {
  switch (e.caso) {
    case ErroDeEntrada::Caso::AparelhoVazio:
      return "identificador de aparelho vazio";
    case ErroDeEntrada::Caso::PacoteInvalido:
      return fmt::format("nome de pacote invalido: {}", e.pacote);
    case ErroDeEntrada::Caso::InstrucaoVazia:
      return "instrucao SQL vazia";
  }
  // Reached only for a value cast from outside the enumeration.
  return "entrada invalida";
}

Erro erro_de_entrada(const ErroDeEntrada& e, std::source_location onde) {
  return novo_erro(CodigoDeErro::invalid_argument, texto_do_erro_de_entrada(e), onde);
}

}  // namespace cvl
