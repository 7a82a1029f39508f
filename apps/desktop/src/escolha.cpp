// The open-file dialog command: what the dialog is asked for and what its answer becomes.
#include "escolha.hpp"

#include "cvl/core/texto.hpp"

namespace cvl::desktop {

shell::PedidoDeArquivo pedido_de_banco() {
  return {{{"SQLite", {"db", "db3", "sqlite", "sqlite3"}}, {"*", {"*"}}}};
}

Resultado<Json> escolher_arquivo(shell::DialogoDeArquivo& dialogo) {
  auto escolha = dialogo.escolher(pedido_de_banco());
  if (!escolha) return Json(nullptr);
  auto caminho = shell::caminho_da_escolha(*escolha);
  if (!caminho) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument)
                               .com_detalhe("message", std::string(caminho.error().mensagem())));
  }
  // A file name is bytes; the window gets text.
  return Json(utf8_com_perdas(*caminho));
}

}  // namespace cvl::desktop
