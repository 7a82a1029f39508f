// The setup step `preparar_aplicacao`: what the program brings up beside its state once it runs, the same in
// the window program and in the command harness.
//
// In this order: the data folder and its report folder "relatos", the report queue with the panic hook and
// the sender thread (registered as `fila`), then the agent over `Estado` and the MCP server, whose link is
// registered as `ligacao` once the server is listening. It runs once, on the thread that starts the program,
// after `Estado` is registered; an error is the display text of what failed, and ends the program.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cvl/atualizacao/atualizador.hpp"
#include "cvl/mcp/servidor.hpp"
#include "cvl/relato/configuracao_da_loja.hpp"
#include "cvl/shell/estado_gerenciado.hpp"

namespace cvl::desktop {

// The program's per-user data folder: $XDG_DATA_HOME when it is set and absolute, else the home folder's
// ".local/share", joined with "com.brantwick.corvalen"; the error "unknown path" when neither can be had.
[[nodiscard]] std::expected<std::filesystem::path, std::string> pasta_de_dados_do_aplicativo();

struct OpcoesDePreparo {
  // Where the reports live: the data folder's "relatos" (the program), a folder the caller names, or
  // nowhere (the harness without report options: no folder, queue, hook or sender).
  enum class Relatos { na_pasta_de_dados, na_pasta_dada, desligados };
  Relatos relatos = Relatos::na_pasta_de_dados;
  std::filesystem::path pasta_de_relatos;  // for `na_pasta_dada`
  // The report store; the sender thread "envio-de-relatos" starts only when it is complete.
  relato::ConfiguracaoDaLoja loja = relato::configuracao_embutida();
  // The program fails when the report folder cannot be made; the harness goes on without reports, after
  // one line on standard error.
  bool relatos_obrigatorios = true;
  mcp::OpcoesDoServidor servidor;
};

// What the commands read, registered as managed state before `preparar_aplicacao`: a new `Estado`, and the
// updater `servico` with an empty pending update.
void registrar_estados(shell::EstadoGerenciado& estados, atualizacao::ServicoDeAtualizacao servico);

[[nodiscard]] std::expected<void, std::string> preparar_aplicacao(shell::EstadoGerenciado& estados,
                                                                  const OpcoesDePreparo& opcoes = {});

}  // namespace cvl::desktop
