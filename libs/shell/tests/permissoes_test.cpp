/*
 * Tests that `Permissoes`, built from the service catalogue, a grant list and a window label,
 * allows a command only when it was granted, comes from exactly that label and comes from the own
 * page. A grant that is missing from the catalogue panics, and the catalogue is sorted by name.
 */
#include "cvl/shell/permissoes.hpp"

#include <gtest/gtest.h>

#include <array>

#include "cvl/core/panico.hpp"
#include "cvl/shell/servicos.hpp"

namespace cvl::shell {
namespace {

TEST(Permissoes, SoOQueFoiConcedidoAJanelaEAPaginaPropria) {
  constexpr std::array<std::string_view, 2> concedidos = {"janela.titulo", "app.versao"};
  Permissoes p(catalogo_de_servicos(), concedidos, "main");
  struct Caso {
    std::string_view comando;
    std::string_view janela;
    bool pagina_propria;
    bool permite;
  };
  const Caso casos[] = {
      {"janela.titulo", "main", true, true},
      {"app.versao", "main", true, true},
      {"janela.titulo", "outra", true, false},  // the label is matched exactly
      {"janela.titulo", "main*", true, false},
      {"janela.titulo", "main", false, false},  // only our own page
      {"janela.definir_titulo", "main", true, false},
      {"dialogo.mensagem", "main", true, false},
      {"inventado", "main", true, false},
      {"", "main", true, false},
  };
  for (const Caso& c : casos) {
    // Every case must fail closed unless all three conditions hold; an empty name or unknown
    // command is refused.
    EXPECT_EQ(p.permite(c.comando, c.janela, c.pagina_propria), c.permite) << c.comando << " " << c.janela;
  }
  // Both grants are kept, once each.
  EXPECT_EQ(p.concessoes().size(), 2u);
}

TEST(Permissoes, UmaConcessaoForaDoCatalogoEUmErroDeProgramacao) {
  constexpr std::array<std::string_view, 1> concedidos = {"janela.voar"};
  EXPECT_THROW(Permissoes(catalogo_de_servicos(), concedidos, "main"), Panico);
}

TEST(Servicos, OCatalogoEstaEmOrdemDeNomeSemRepeticao) {
  auto catalogo = catalogo_de_servicos();
  // A strict less-than between each pair of neighbours proves both the order and that no name
  // repeats.
  for (std::size_t i = 1; i < catalogo.size(); ++i)
    EXPECT_LT(catalogo[i - 1].nome, catalogo[i].nome);
}

}  // namespace
}  // namespace cvl::shell
