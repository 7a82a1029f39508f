// The window's assistant commands: a question to a command-line assistant and its cancel, the list of the
// assistants with their install and account state, and the login that links an account.
//
// Each runs in its own command task. `perguntar` blocks its task for the whole run; the others block it
// for the account checks or the login, each bounded. Only `perguntar` and `cancelar_pergunta` touch shared
// state, the map `execucoes`.
#pragma once

#include <memory>
#include <string>

#include "cvl/core/erro.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/mcp/servidor.hpp"
#include "cvl/shell/invocacao.hpp"
#include "estado.hpp"

namespace cvl::desktop {

// Runs the assistant `id` on `pergunta`, streaming its events on `eventos`; answers the final text.
Resultado<Json> perguntar(Estado& estado, const mcp::Ligacao& ligacao, const std::string& id,
                          const std::string& pergunta, const std::shared_ptr<shell::Canal>& eventos);

// Stops the run of `id`, if any; answers null.
Resultado<Json> cancelar_pergunta(Estado& estado, const std::string& id);

// Every catalogue entry with its install and account state; never fails.
Resultado<Json> listar_assistentes(Estado& estado);

// Runs the login of the entry `id`; answers null.
Resultado<Json> conectar_assistente(Estado& estado, const std::string& id);

}  // namespace cvl::desktop
