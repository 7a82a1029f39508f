// The command frame's steps: the state looked up, the arguments read, the one answer sent.
#include "quadro.hpp"

namespace cvl::desktop {

// Rejects the call with a text naming the field and the command; the caller then returns without
// answering again.
void Quadro::estado_ausente(std::string_view campo) {
  responder_texto(fmt::format("state not managed for field `{}` on command `{}`", campo, inv_.nome()));
}

// Points into the invocation's own arguments. It is null both when the arguments are not a JSON
// object and when the key is absent, so callers treat the two alike.
const Json* Quadro::buscar(std::string_view chave) const {
  const Json& argumentos = inv_.argumentos();
  if (!argumentos.is_object()) return nullptr;
  auto it = argumentos.find(std::string(chave));
  return it == argumentos.end() ? nullptr : &*it;
}

void Quadro::recusar(std::string_view chave, std::string_view motivo) {
  responder_texto(fmt::format("invalid args `{}` for command `{}`: {}", chave, inv_.nome(), motivo));
}

void Quadro::recusar_ausente(std::string_view chave) {
  recusar(chave, fmt::format("command {} missing required key {}", inv_.nome(), chave));
}

// Null once the call is rejected, either for a missing key or for a value that is not a channel
// handle.
std::shared_ptr<shell::Canal> Quadro::canal(std::string_view chave) {
  const Json* valor = buscar(chave);
  if (valor == nullptr) {
    recusar_ausente(chave);
    return nullptr;
  }
  auto id = shell::ler_id_de_canal(*valor);
  if (!id) {
    recusar(chave, "invalid type: expected a channel handle {\"__cvl_canal\": <number>}");
    return nullptr;
  }
  return inv_.canal(*id);
}

// Failure rejects with the serialized error record rather than with plain text.
void Quadro::responder(const Resultado<Json>& resultado) {
  if (resultado) {
    inv_.responder().resolver(texto_json(*resultado));
  } else {
    inv_.responder().rejeitar(texto_json(serializar_erro(resultado.error())));
  }
}

}  // namespace cvl::desktop
