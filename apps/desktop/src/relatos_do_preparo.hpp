// The report side of the setup step: the queue over the report folder, the panic hook that queues every
// panic, the destination and the sender thread. Kept apart so that the setup step reads as its list of steps.
#pragma once

#include <filesystem>
#include <string_view>

#include "cvl/shell/estado_gerenciado.hpp"

namespace cvl::desktop {

// Builds the queue in `pasta` (an existing folder; no file is made or read here), installs the panic hook
// over it, starts "envio-de-relatos" when `enviar` is set (a thread that cannot start is ignored) and
// registers the queue as managed state.
void levantar_relatos(shell::EstadoGerenciado& estados, const std::filesystem::path& pasta,
                      std::string_view versao, bool enviar);

}  // namespace cvl::desktop
