// The check of which service commands the page may call, and the text of a refusal.
#include "cvl/shell/permissoes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cvl/core/panico.hpp"

namespace cvl::shell {

// Each granted name is checked against the catalogue with a linear search, and an unknown name
// stops the program through panico. Every grant is stored under the command's name for the given
// window, with its flag set to true. A name listed twice adds two equal entries, which permite
// treats as one.
Permissoes::Permissoes(std::span<const ComandoDeServico> catalogo,
                       std::span<const std::string_view> concedidos, std::string_view janela)
    : catalogo_(catalogo) {
  for (std::string_view nome : concedidos) {
    bool conhecido = std::any_of(catalogo.begin(), catalogo.end(),
                                 [&](const ComandoDeServico& c) { return c.nome == nome; });
    if (!conhecido) panico(fmt::format("permissao para um comando de servico desconhecido: {}", nome));
    concessoes_[std::string(nome)].push_back({std::string(janela), true});
  }
}

// An unknown command is refused. Otherwise a grant must name this exact window, and a grant marked
// so_pagina_propria applies only when pagina_propria is true.
bool Permissoes::permite(std::string_view comando, std::string_view janela, bool pagina_propria) const {
  auto it = concessoes_.find(comando);
  if (it == concessoes_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Concessao& c) {
    return c.janela == janela && (pagina_propria || !c.so_pagina_propria);
  });
}

// The refusal names both the command and the window.
std::string texto_de_recusa(std::string_view comando, std::string_view janela) {
  return fmt::format("service command {} is not allowed for window {}", comando, janela);
}

}  // namespace cvl::shell
