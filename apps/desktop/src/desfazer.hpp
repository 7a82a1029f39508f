// The undo of an assistant's writes: puts this run's before-agent copy of a device database back on its
// device. Called from command tasks, any number at once; it holds the database's working-folder lock, so it
// is ordered against the copy being taken and against every other write to that database.
#pragma once

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "estado.hpp"

namespace cvl::desktop {

// Pushes the copy kept before the assistant's first write to `ref` in this run back to that same device;
// answers null. The copy and the registry stay as they are, so a second undo restores the same state.
// A local file is refused with `invalid_argument`; no whole copy of this run gives `database_not_found`.
Resultado<Json> desfazer_escritas_do_agente(Estado& estado, const DatabaseRef& ref);

}  // namespace cvl::desktop
