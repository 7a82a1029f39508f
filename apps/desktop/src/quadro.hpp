// The frame every command shares: take the managed state, read the arguments in order, answer once.
//
// A `Quadro` wraps one invocation inside its command task. Each step that fails answers the call itself
// with the shell's text and gives nothing back, so a command body reads as a list of steps that returns at
// the first empty one:
//   auto estado = q.estado<Estado>("estado"); if (!estado) return;
//   auto ref = q.argumento("referencia", ler_database_ref); if (!ref) return;
//   q.responder(abrir_banco(*estado, *ref));
// `servir` does exactly that for a command that takes one state and a list of arguments.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "cvl/core/erro.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/shell/invocacao.hpp"

namespace cvl::desktop {

class Quadro {
 public:
  explicit Quadro(shell::Invocacao& invocacao) : inv_(invocacao) {}

  // The registered state of type T; answers the missing-state text when there is none.
  template <typename T>
  std::shared_ptr<T> estado(std::string_view campo) {
    auto valor = inv_.estados().buscar<T>();
    if (!valor) estado_ausente(campo);
    return valor;
  }

  // Answers the shell's text for a state that this program has not registered.
  void estado_ausente(std::string_view campo);

  // A required argument read with `ler` (a function from JSON to `Lido<T>`).
  template <typename Leitor>
  auto argumento(std::string_view chave, Leitor&& ler)
      -> std::optional<typename decltype(ler(Json()))::value_type> {
    const Json* valor = buscar(chave);
    if (valor == nullptr) {
      recusar_ausente(chave);
      return std::nullopt;
    }
    auto lido = ler(*valor);
    if (!lido) {
      recusar(chave, lido.error());
      return std::nullopt;
    }
    return std::move(*lido);
  }

  // An argument that may be null or left out (both mean no value).
  template <typename Leitor>
  auto opcional(std::string_view chave, Leitor&& ler)
      -> std::optional<std::optional<typename decltype(ler(Json()))::value_type>> {
    using T = typename decltype(ler(Json()))::value_type;
    const Json* valor = buscar(chave);
    if (valor == nullptr || valor->is_null()) return std::optional<T>();
    auto lido = ler(*valor);
    if (!lido) {
      recusar(chave, lido.error());
      return std::nullopt;
    }
    return std::optional<T>(std::move(*lido));
  }

  // An argument that may be absent; when present, even as null, it is read by `ler` (null may be a value).
  template <typename Leitor>
  auto se_houver(std::string_view chave, Leitor&& ler)
      -> std::optional<std::optional<typename decltype(ler(Json()))::value_type>> {
    using T = typename decltype(ler(Json()))::value_type;
    if (buscar(chave) == nullptr) return std::optional<T>();
    auto lido = argumento(chave, std::forward<Leitor>(ler));
    if (!lido) return std::nullopt;
    return std::optional<T>(std::move(*lido));
  }

  // A channel argument, {"__cvl_canal": n}.
  std::shared_ptr<shell::Canal> canal(std::string_view chave);

  // Answers the result as compact JSON, or the error record of the failure.
  void responder(const Resultado<Json>& resultado);

  // Answers a text of the shell.
  void responder_texto(std::string_view texto) { inv_.responder().rejeitar_com_texto(texto); }

  const std::string& nome() const { return inv_.nome(); }

  // Reads the arguments described by `specs` (`Obrigatorio`, `Opcional`, `SeHouver`, `CanalArg`) in order;
  // the first one that fails answers the call and yields nothing.
  template <typename... Specs>
  auto ler_argumentos(const Specs&... specs) -> std::optional<std::tuple<typename Specs::Valor...>> {
    return ler_argumentos(std::index_sequence_for<Specs...>(), specs...);
  }

 private:
  template <std::size_t... I, typename... Specs>
  auto ler_argumentos(std::index_sequence<I...>, const Specs&... specs)
      -> std::optional<std::tuple<typename Specs::Valor...>> {
    std::tuple<std::optional<typename Specs::Valor>...> lidos;
    // `&&` stops at the first failure, so later keys are not looked at.
    bool ok = ((std::get<I>(lidos) = specs.ler(*this)).has_value() && ...);
    if (!ok) return std::nullopt;
    return std::tuple<typename Specs::Valor...>(std::move(*std::get<I>(lidos))...);
  }

  const Json* buscar(std::string_view chave) const;
  void recusar(std::string_view chave, std::string_view motivo);
  // A reader that answers an `Erro` (a library's own reader): its "message" is the reason.
  void recusar(std::string_view chave, const Erro& erro) { recusar(chave, erro.mensagem()); }
  // Refuses a required argument that was left out.
  void recusar_ausente(std::string_view chave);

  shell::Invocacao& inv_;
};

// A required argument read by `ler`, a function from JSON to `Lido<T>`.
template <typename Leitor>
struct Obrigatorio {
  using Valor = typename decltype(std::declval<Leitor>()(Json()))::value_type;
  std::string_view chave;
  Leitor leitor;
  std::optional<Valor> ler(Quadro& q) const { return q.argumento(chave, leitor); }
};
template <typename Leitor>
Obrigatorio(std::string_view, Leitor) -> Obrigatorio<Leitor>;

// An argument that may be null or absent.
template <typename Leitor>
struct Opcional {
  using Valor = std::optional<typename decltype(std::declval<Leitor>()(Json()))::value_type>;
  std::string_view chave;
  Leitor leitor;
  std::optional<Valor> ler(Quadro& q) const { return q.opcional(chave, leitor); }
};
template <typename Leitor>
Opcional(std::string_view, Leitor) -> Opcional<Leitor>;

// An argument that may be absent, read whenever it is there (null included).
template <typename Leitor>
struct SeHouver {
  using Valor = std::optional<typename decltype(std::declval<Leitor>()(Json()))::value_type>;
  std::string_view chave;
  Leitor leitor;
  std::optional<Valor> ler(Quadro& q) const { return q.se_houver(chave, leitor); }
};
template <typename Leitor>
SeHouver(std::string_view, Leitor) -> SeHouver<Leitor>;

// A channel argument.
struct CanalArg {
  using Valor = std::shared_ptr<shell::Canal>;
  std::string_view chave;
  std::optional<Valor> ler(Quadro& q) const {
    auto canal = q.canal(chave);
    return canal ? std::optional<Valor>(std::move(canal)) : std::nullopt;
  }
};

// The whole frame of a command over the state `E` (field name `campo`): state, arguments in order, then
// `corpo(state, args...)`, whose `Resultado<Json>` is the answer.
template <typename E, typename Corpo, typename... Specs>
void servir(shell::Invocacao& invocacao, std::string_view campo, Corpo&& corpo, const Specs&... specs) {
  Quadro q(invocacao);
  auto estado = q.estado<E>(campo);
  if (!estado) return;
  auto argumentos = q.ler_argumentos(specs...);
  if (!argumentos) return;
  q.responder(std::apply([&](auto&... valores) { return corpo(*estado, valores...); }, *argumentos));
}

}  // namespace cvl::desktop
