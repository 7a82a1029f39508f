// The managed states' registration and the setup step: the reports, then the agent and its MCP server.
#include "cvl/desktop/preparo.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "agente_do_estado.hpp"
#include "comandos_de_atualizacao.hpp"
#include "configuracao_do_aplicativo.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/versao_do_programa.hpp"
#include "estado.hpp"
#include "relatos.hpp"

namespace cvl::desktop {
namespace {

// An I/O error's display text: the system's message and its number.
std::string texto_de_io(const std::error_code& erro) {
  return fmt::format("{} (os error {})", erro.message(), erro.value());
}

}  // namespace

std::expected<std::filesystem::path, std::string> pasta_de_dados_do_aplicativo() {
  auto dados = pasta_de_dados();
  if (!dados) return std::unexpected(std::string("unknown path"));
  return *dados / kIdentificador;
}

void registrar_estados(shell::EstadoGerenciado& estados, atualizacao::ServicoDeAtualizacao servico) {
  estados.gerenciar(std::make_shared<Estado>(Estado::novo()));
  registrar_atualizacao(estados, std::move(servico));
}

std::expected<void, std::string> preparar_aplicacao(shell::EstadoGerenciado& estados,
                                                    const OpcoesDePreparo& opcoes) {
  // 1-4: the report folder, made with every missing folder above it.
  if (opcoes.relatos != OpcoesDePreparo::Relatos::desligados) {
    std::filesystem::path pasta;
    if (opcoes.relatos == OpcoesDePreparo::Relatos::na_pasta_dada) {
      pasta = opcoes.pasta_de_relatos;
    } else {
      auto dados = pasta_de_dados_do_aplicativo();
      if (!dados) return std::unexpected(dados.error());
      pasta = pasta_de_relatos(*dados);
    }
    // 5-13: the queue, the panic hook, the destination and the sender thread; the queue becomes `fila`.
    auto fila = preparar_relatos(estados, pasta, std::string(kVersaoDoPrograma), opcoes.loja);
    if (!fila) {
      std::string texto = fmt::format("{}: {}", pasta.string(), texto_de_io(fila.error()));
      if (opcoes.relatos_obrigatorios) return std::unexpected(std::move(texto));
      std::fprintf(stderr, "sem fila de relatos: %s\n", texto.c_str());
    }
  }

  // 14-15: the agent over the parts of the registered state.
  auto estado = estados.buscar<Estado>();
  if (!estado) panico("Estado nao registrado antes do preparo");
  auto agente = std::make_shared<AgenteDoEstado>(*estado);

  // 16-17: the server, listening before the link is registered.
  auto ligacao = mcp::iniciar_servidor_mcp(std::move(agente), opcoes.servidor);
  if (!ligacao)
    return std::unexpected(fmt::format("o servidor MCP nao iniciou: {}", texto_de_io(ligacao.error())));
  estados.gerenciar(std::make_shared<mcp::Ligacao>(std::move(*ligacao)));
  return {};
}

}  // namespace cvl::desktop
