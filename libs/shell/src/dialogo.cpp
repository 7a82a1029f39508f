// The reading of the open-file dialog's answer.
#include "cvl/shell/dialogo.hpp"

#include <glib.h>

namespace cvl::shell {

Resultado<std::string> caminho_da_escolha(std::string_view escolha) {
  std::string texto(escolha);
  // An absolute path is returned unchanged. Text holding a NUL would be cut short once handed to
  // C, so it goes through the URI parser instead, as does any text not starting with '/'.
  if (!texto.empty() && texto.front() == '/' && texto.find('\0') == std::string::npos) return texto;
  GError* falha = nullptr;
  gchar* maquina = nullptr;
  gchar* caminho = g_filename_from_uri(texto.c_str(), &maquina, &falha);
  // A file on another machine is no local path.
  if (caminho != nullptr && maquina != nullptr && std::string_view(maquina) != "localhost") {
    Erro erro = novo_erro(CodigoDeErro::invalid_argument,
                          "the URI " + texto + " names a file on another host (" + maquina + ")");
    g_free(caminho);
    g_free(maquina);
    return std::unexpected(std::move(erro));
  }
  g_free(maquina);
  if (caminho == nullptr) {
    // When GLib gives no error message, a fixed text is used instead.
    Erro erro = novo_erro(CodigoDeErro::invalid_argument, falha != nullptr ? falha->message : "URI invalida");
    if (falha != nullptr) g_error_free(falha);
    return std::unexpected(std::move(erro));
  }
  std::string resultado(caminho);
  g_free(caminho);
  return resultado;
}

}  // namespace cvl::shell
