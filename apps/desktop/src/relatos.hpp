// The program's side of the error reports: the command through which the window reports its own failures,
// and the setup's report steps (folder, queue, panic hook, sender), shared by the program and the harness.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/relato/configuracao_da_loja.hpp"
#include "cvl/relato/relato.hpp"
#include "cvl/shell/estado_gerenciado.hpp"

namespace cvl::desktop {

// `registrar_erro`: queues the window's report; answers null whether or not it could be stored.
Resultado<Json> registrar_erro(relato::FilaDeRelatos& fila, const relato::Relato& relato);

// The report folder: "relatos" in the program's data folder (`pasta_de_dados`).
std::filesystem::path pasta_de_relatos(const std::filesystem::path& pasta_de_dados);

// Creates `pasta` (0700, with its missing parents), makes the queue over it with `versao`, installs the
// panic hook over the queue, starts the sender when `loja` is complete (a sender that cannot start is no
// failure: the reports stay queued) and registers the queue as managed state (`fila`). The I/O error when
// the folder cannot be made; nothing has been made then.
[[nodiscard]] std::expected<std::shared_ptr<relato::FilaDeRelatos>, std::error_code> preparar_relatos(
    shell::EstadoGerenciado& estados, const std::filesystem::path& pasta, std::string versao,
    const relato::ConfiguracaoDaLoja& loja);

}  // namespace cvl::desktop
