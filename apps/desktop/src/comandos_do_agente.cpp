// The bodies of the commands that tell the agent what the window shows and hand out the client configuration.
#include "comandos_do_agente.hpp"

namespace cvl::desktop {

Resultado<Json> atualizar_bancos_visiveis(Estado& estado, const std::vector<DatabaseRef>& bancos) {
  *estado.bancos_visiveis->travar() = bancos;
  return Json(nullptr);
}

void definir_contexto(Trava<Contexto>& contexto, std::optional<DatabaseRef> banco,
                      std::optional<std::string> tabela, std::optional<std::string> sqlEmFoco) {
  *contexto.travar() =
      Contexto{.banco = std::move(banco), .tabela = std::move(tabela), .sqlEmFoco = std::move(sqlEmFoco)};
}

Resultado<Json> atualizar_contexto(Estado& estado, const std::optional<DatabaseRef>& banco,
                                   const std::optional<std::string>& tabela,
                                   const std::optional<std::string>& sqlEmFoco) {
  definir_contexto(*estado.contexto, banco, tabela, sqlEmFoco);
  return Json(nullptr);
}

Resultado<Json> configuracao_mcp(const mcp::Ligacao& ligacao) {
  return Json(mcp::configuracao_do_cliente_mcp(mcp::url_do_servidor(ligacao), ligacao.token));
}

}  // namespace cvl::desktop
