// The reader of one harness input line.
#include "linha_do_harness.hpp"

#include "cvl/core/json.hpp"

LinhaLida ler_linha(const std::string& linha) {
  using cvl::shell::Json;
  using Evento = Json::parse_event_t;
  LinhaLida lida;
  bool proximo_e_id = false;
  // Keeps the top-level "id" as soon as its value is read, so a line broken further on can still be
  // answered; nothing deeper than the nesting limit is built.
  const Json::parser_callback_t observar = [&](int nivel, Evento evento, Json& valor) {
    if ((evento == Evento::object_start || evento == Evento::array_start) &&
        static_cast<std::size_t>(nivel) >= cvl::kProfundidadeMaximaDoJson) {
      return false;
    }
    if (nivel != 1) return true;
    if (evento == Evento::key) {
      proximo_e_id = valor == "id";
    } else if (proximo_e_id &&
               (evento == Evento::value || evento == Evento::object_end || evento == Evento::array_end)) {
      lida.id = valor;
      proximo_e_id = false;
    }
    return true;
  };
  lida.chamada = Json::parse(linha, observar, false);
  const auto cmd = lida.chamada.is_object() ? lida.chamada.find("cmd") : lida.chamada.end();
  if (const auto fundo = cvl::aninhamento_excessivo(linha)) {
    lida.falha =
        cvl::descrever({.tipo = cvl::FalhaDoJson::Tipo::aninhamento, .byte = *fundo, .do_leitor = {}});
  } else if (lida.chamada.is_discarded() || !lida.chamada.is_object()) {
    lida.falha = "nao e um objeto JSON";
  } else if (!lida.chamada.contains("id") || cmd == lida.chamada.end() || !cmd->is_string()) {
    lida.falha = "faltam \"id\" ou \"cmd\" (texto)";
  }
  return lida;
}
