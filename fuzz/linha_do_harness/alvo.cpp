// One input line of the harness, read as the harness reads it, then the parts of it that the harness writes
// back or hands on: the id of an answer and the call's arguments.
#include "alvo.hpp"

#include <string>

#include "linha_do_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const LinhaLida lida = ler_linha(std::string(cvl::fuzz::como_texto(dados, tamanho)));
  using cvl::shell::Json;
  if (lida.id) (void)lida.id->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!lida.falha) {
    cvl::fuzz::exigir(
        lida.chamada.is_object() && lida.chamada.contains("id") && lida.chamada["cmd"].is_string(),
        "uma chamada aceita tem id e cmd");
    const Json args = lida.chamada.contains("args") ? lida.chamada["args"] : Json::object();
    (void)args.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return 0;
}
