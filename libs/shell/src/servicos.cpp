// The catalogue of the shell's own service commands.
#include "cvl/shell/servicos.hpp"

#include <array>

namespace cvl::shell {

// The array is a function-local static, so the span returned stays valid for the program's whole
// life. Permissoes takes it as its catalogue and refuses any grant whose name is missing here.
std::span<const ComandoDeServico> catalogo_de_servicos() {
  // The declared size must match the list: more initializers than 21 fail to compile. The names
  // are in alphabetical order, but lookups scan the whole list, so they do not depend on that
  // order.
  static constexpr std::array<ComandoDeServico, 21> kCatalogo = {{
      {"abridor.abrir", "opens an address with the system's default handler"},
      {"app.identificador", "the application's identifier"},
      {"app.nome", "the application's name"},
      {"app.versao", "the application's version"},
      {"atualizador.instalar", "downloads and installs an update"},
      {"atualizador.procurar", "checks the update feed"},
      {"dialogo.abrir", "shows a native open-file dialog"},
      {"dialogo.mensagem", "shows a native message box"},
      {"dialogo.perguntar", "asks a native yes-or-no question"},
      {"janela.definir_tamanho", "changes the window's size"},
      {"janela.definir_titulo", "changes the window's title"},
      {"janela.em_foco", "whether the window has the focus"},
      {"janela.esconder", "hides the window"},
      {"janela.fator_de_escala", "the window's scale factor"},
      {"janela.fechar", "closes the window"},
      {"janela.maximizada", "whether the window is maximized"},
      {"janela.minimizar", "minimizes the window"},
      {"janela.tamanho_interno", "the size of the window's page area"},
      {"janela.titulo", "the window's title"},
      {"janela.visivel", "whether the window is visible"},
      {"registro.escrever", "writes a line to the program's log"},
  }};
  // Converts to a span over all 21 entries.
  return kCatalogo;
}

}  // namespace cvl::shell
