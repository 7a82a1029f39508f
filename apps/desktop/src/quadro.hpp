// The frame every command shares: take the managed state, read the arguments in order, answer once.
//
// A `Quadro` wraps one invocation inside its command task. Each step that fails answers the call itself
// with the shell's text and gives nothing back, so a command body reads as a list of steps that returns at
// the first empty one:
//   auto estado = q.estado<Estado>("estado"); if (!estado) return;
//   auto ref = q.argumento("referencia", ler_database_ref); if (!ref) return;
//   q.responder(abrir_banco(*estado, *ref));
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/core/erro.hpp"
#include "cvl/shell/invocacao.hpp"
#include "registros.hpp"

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

  // A required argument read with `ler` (a function from JSON to `Leitura<T>`).
  template <typename Leitor>
  auto argumento(std::string_view chave, Leitor&& ler)
      -> std::optional<typename decltype(ler(Json()))::value_type> {
    const Json* valor = buscar(chave);
    if (valor == nullptr) {
      recusar(chave, fmt::format("command {} missing required key {}", inv_.nome(), chave));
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

  // A channel argument, {"__cvl_canal": n}.
  std::shared_ptr<shell::Canal> canal(std::string_view chave);

  // Answers the result as compact JSON, or the error record of the failure.
  void responder(const Resultado<Json>& resultado);

  // Answers a text of the shell.
  void responder_texto(std::string_view texto) { inv_.responder().rejeitar_com_texto(texto); }

  const std::string& nome() const { return inv_.nome(); }

 private:
  const Json* buscar(std::string_view chave) const;
  void recusar(std::string_view chave, std::string_view motivo);

  shell::Invocacao& inv_;
};

}  // namespace cvl::desktop
