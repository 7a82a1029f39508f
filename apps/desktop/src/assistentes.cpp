// The assistant commands' bodies: a question run to its end, its cancel, the assistant list and the login.
#include "assistentes.hpp"

#include "cvl/ai/assistente.hpp"
#include "cvl/ai/execucao.hpp"
#include "cvl/ai/situacao.hpp"

namespace cvl::desktop {

// Builds the MCP client setup from the link's server URL and token, so the assistant's tool calls
// reach this program's server, then blocks until `rodar_pergunta` finishes; its error propagates
// unchanged and its final value becomes the JSON answer.
Resultado<Json> perguntar(Estado& estado, const mcp::Ligacao& ligacao, const std::string& id,
                          const std::string& pergunta, const std::shared_ptr<shell::Canal>& eventos) {
  const std::string configuracao =
      mcp::configuracao_do_cliente_mcp(mcp::url_do_servidor(ligacao), ligacao.token);
  return Json(CVL_TRY(ai::rodar_pergunta(*estado.execucoes, configuracao, id, pergunta, *eventos)));
}

// Answers null whether or not a run of `id` was found, so a late or repeated cancel is not an
// error.
Resultado<Json> cancelar_pergunta(Estado& estado, const std::string& id) {
  ai::cancelar_pergunta(*estado.execucoes, id);
  return Json(nullptr);
}

Resultado<Json> listar_assistentes(Estado& /*estado*/) {
  Json lista = Json::array();
  // The catalogue is loaded again on every call, so the list follows the catalogue as it is now.
  for (const auto& situacao : ai::listar_assistentes(ai::carregar_assistentes()))
    lista.push_back(ai::json_da_situacao(situacao));
  return lista;
}

Resultado<Json> conectar_assistente(Estado& /*estado*/, const std::string& id) {
  CVL_TRY(ai::conectar_assistente(ai::carregar_assistentes(), id));
  return Json(nullptr);
}

}  // namespace cvl::desktop
