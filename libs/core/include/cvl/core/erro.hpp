// The one error value of the database, device, command and assistant code.
//
// An `Erro` is raised at the line that decides a failure (`novo_erro` records that line in `origem`), gets
// its details by key (`com_detalhe`) and is handed up, as `Resultado<T>` (a `std::expected<T, Erro>`), to the
// command or tool that answers. It is plain data: made on any thread, moved to the one that answers, never
// shared or locked.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace cvl {

// Stored in one byte; the values are fixed (13 to 15 are unassigned).
enum class CodigoDeErro : std::uint8_t {
  adb_missing = 0,
  device_unreachable = 1,
  not_debuggable = 2,
  permission_denied = 3,
  database_locked = 4,
  sql = 5,
  timeout = 6,
  corrupt = 7,
  database_not_found = 8,
  invalid_argument = 9,
  read_only = 10,
  assistant_failed = 11,
  unsupported_dialect = 12,
  update_failed = 16,
};

// The name the error record carries: "adb_missing".
std::string_view nome_do_codigo(CodigoDeErro code);
// The key under which the front end translates a code: "error.adb_missing".
std::string chave_do_codigo(CodigoDeErro code);
// The text of a failed tool result: "cvl:error.adb_missing".
std::string texto_do_codigo(CodigoDeErro code);

struct Erro {
  CodigoDeErro code;
  // Iterated in ascending byte order of the keys; the usual key is "message".
  std::map<std::string, std::string, std::less<>> details;
  // "path/relative/to/the/tree.cpp:LINE" of the raising line.
  std::string origem;

  // Chaining form of `com_detalhe`: novo_erro(c).com_detalhe("campo", f).
  [[nodiscard]] Erro com_detalhe(std::string_view key, std::string value) &&;

  // The "message" detail, or "" when there is none.
  std::string_view mensagem() const;

  friend bool operator==(const Erro&, const Erro&) = default;
};

// Makes an `Erro` with no details whose `origem` is the caller's line.
Erro novo_erro(CodigoDeErro code, std::source_location onde = std::source_location::current());
// The common case in one line: an `Erro` with `mensagem` as its "message".
Erro novo_erro(CodigoDeErro code, std::string mensagem,
               std::source_location onde = std::source_location::current());

// Any file-system or system-call failure as `permission_denied` with the system's text in "message"
// ("No such file or directory (os error 2)").
Erro erro_de_io(const std::error_code& erro, std::source_location onde = std::source_location::current());
// The same for an errno value.
Erro erro_de_io(int numero, std::source_location onde = std::source_location::current());

// Stores `value` under `key`, replacing what was there, and hands the error back.
[[nodiscard]] Erro com_detalhe(Erro erro, std::string_view key, std::string value);

// "<file>:<line>" of a source location, as `origem` holds it.
std::string texto_de_origem(const std::source_location& onde);

// The error of the input checks; the callers turn it into an `invalid_argument` `Erro` at their own line.
struct ErroDeEntrada {
  enum class Caso : std::uint8_t { AparelhoVazio, PacoteInvalido, InstrucaoVazia };
  Caso caso;
  // The name the caller gave, untrimmed (`PacoteInvalido` only).
  std::string pacote;

  friend bool operator==(const ErroDeEntrada&, const ErroDeEntrada&) = default;
};

// "identificador de aparelho vazio", "nome de pacote invalido: <name>", "instrucao SQL vazia".
std::string texto_do_erro_de_entrada(const ErroDeEntrada& e);

// `invalid_argument` with the input error's text as "message", raised at the caller's line.
Erro erro_de_entrada(const ErroDeEntrada& e, std::source_location onde = std::source_location::current());

// The result of every fallible operation: a value or the `Erro` of the failure. It must be used: dropping
// one is a warning, an error in the CI build, so a failure is never ignored by accident.
template <typename T>
class [[nodiscard]] Resultado : public std::expected<T, Erro> {
 public:
  using Base = std::expected<T, Erro>;
  using Base::Base;
  Resultado() = default;
  Resultado(const Base& valor) : Base(valor) {}
  Resultado(Base&& valor) : Base(std::move(valor)) {}

  // Compares as the `std::expected` does, with a value, an unexpected or another result. Declared here so
  // that it matches exactly: the base's own comparisons would take a whole result for a value.
  template <typename U>
  friend bool operator==(const Resultado& a, const U& b) {
    if constexpr (std::same_as<U, Resultado>) {
      return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    } else {
      return static_cast<const Base&>(a) == b;
    }
  }
};

}  // namespace cvl

// Evaluates a `std::expected`; on failure returns its error from the enclosing function, otherwise yields the
// value (nothing for `std::expected<void, E>`).
#define CVL_TRY(expr)                                                \
  __extension__({                                                    \
    auto&& cvl_try_resultado_ = (expr);                              \
    if (!cvl_try_resultado_) {                                       \
      return std::unexpected(std::move(cvl_try_resultado_).error()); \
    }                                                                \
    std::move(cvl_try_resultado_).value();                           \
  })

// CVL_TRY for a `std::expected<T, ErroDeEntrada>`: the input error becomes an `Erro` at this line.
#define CVL_TRY_ENTRADA(expr)                                                     \
  __extension__({                                                                 \
    auto&& cvl_try_resultado_ = (expr);                                           \
    if (!cvl_try_resultado_) {                                                    \
      return std::unexpected(::cvl::erro_de_entrada(cvl_try_resultado_.error())); \
    }                                                                             \
    std::move(cvl_try_resultado_).value();                                        \
  })
