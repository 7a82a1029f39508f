// The catalogue of the shell's own service commands, which a page message names in its field "servico".
// The permission table (`Permissoes`) decides which of them a window's page may call; the window serves the
// granted queries itself, on its main thread.
#pragma once

#include <span>

#include "cvl/shell/permissoes.hpp"

namespace cvl::shell {

// Every service command the shell knows, by group ("app.", "janela.", "dialogo.", "abridor.",
// "atualizador.", "registro."), in name order.
std::span<const ComandoDeServico> catalogo_de_servicos();

}  // namespace cvl::shell
