#include "cvl/shell/dialogo.hpp"

#include <glib.h>

namespace cvl::shell {

std::expected<std::string, EscolhaInvalida> caminho_da_escolha(std::string_view escolha) {
  std::string texto(escolha);
  if (!texto.empty() && texto.front() == '/' && texto.find('\0') == std::string::npos) return texto;
  GError* falha = nullptr;
  gchar* caminho = g_filename_from_uri(texto.c_str(), nullptr, &falha);
  if (caminho == nullptr) {
    EscolhaInvalida erro{falha != nullptr ? falha->message : "URI invalida"};
    if (falha != nullptr) g_error_free(falha);
    return std::unexpected(std::move(erro));
  }
  std::string resultado(caminho);
  g_free(caminho);
  return resultado;
}

}  // namespace cvl::shell
