// The update commands: `procurar_atualizacao` asks the updater whether the feed offers a newer version and
// keeps the offer in `AtualizacaoPendente`; `instalar_atualizacao` takes the kept offer, installs it and
// restarts the program. Called from command tasks, any number at once; the pending update's lock is held
// only to replace or take it, never across the network.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cvl/atualizacao/atualizador.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/shell/estado_gerenciado.hpp"

namespace cvl::desktop {

// The update found by the last check, empty at start; managed state `pendente`.
struct AtualizacaoPendente {
  Trava<std::optional<atualizacao::Atualizacao>> atualizacao{"atualizacao"};
};

// An updater failure as `update_failed` with its text under "message"; every update error has this origin.
Erro erro_de_atualizacao(std::string texto);

// {"version": the offered version} or null when nothing newer is offered; the outcome replaces the pending
// update, and a failed check leaves it as it was.
Resultado<Json> procurar_atualizacao(AtualizacaoPendente& pendente,
                                     const atualizacao::ServicoDeAtualizacao& servico);

// Takes the pending update, installs it and restarts; it answers only when something failed.
Resultado<Json> instalar_atualizacao(AtualizacaoPendente& pendente,
                                     const atualizacao::ServicoDeAtualizacao& servico);

// Registers an empty `AtualizacaoPendente` and the updater `servico` as managed state.
void registrar_atualizacao(shell::EstadoGerenciado& estados, atualizacao::ServicoDeAtualizacao servico);

}  // namespace cvl::desktop
