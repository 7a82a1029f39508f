// The commands through which the window tells the agent what it shows (its visible databases and its focus),
// and the one that hands out the server's client configuration. Called from command tasks, any number at
// once; each replacement happens wholly under its lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/mcp/servidor.hpp"
#include "estado.hpp"

namespace cvl::desktop {

// Replaces the visible list by `bancos`, in the window's order; answers null.
Resultado<Json> atualizar_bancos_visiveis(Estado& estado, const std::vector<DatabaseRef>& bancos);

// Replaces the three fields of the window's focus at once.
void definir_contexto(Trava<Contexto>& contexto, std::optional<DatabaseRef> banco,
                      std::optional<std::string> tabela, std::optional<std::string> sqlEmFoco);

// `definir_contexto` on the state's context; answers null.
Resultado<Json> atualizar_contexto(Estado& estado, const std::optional<DatabaseRef>& banco,
                                   const std::optional<std::string>& tabela,
                                   const std::optional<std::string>& sqlEmFoco);

// The client configuration of the running server, as a JSON string holding the JSON text.
Resultado<Json> configuracao_mcp(const mcp::Ligacao& ligacao);

}  // namespace cvl::desktop
