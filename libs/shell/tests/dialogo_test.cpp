/*
 * Tests how caminho_da_escolha turns a dialog's answer, either a plain absolute path or a file
 * URI, into a local path, and that each refusal comes with a readable message.
 */
#include "cvl/shell/dialogo.hpp"

#include <gtest/gtest.h>

namespace cvl::shell {
namespace {

// File URIs with an empty host or localhost are accepted, and percent escapes become raw bytes
// even when they are not valid UTF-8. Other schemes, other hosts, an escaped NUL byte, relative
// names and empty input are refused.
TEST(CaminhoDaEscolha, CaminhoOuUriDeArquivoViramCaminhoLocal) {
  struct Caso {
    std::string escolha;
    std::optional<std::string> caminho;  // none: an error
  };
  const Caso casos[] = {
      {"/home/ana/notas.db", "/home/ana/notas.db"},
      {"/home/ana/a b.db", "/home/ana/a b.db"},
      {"file:///home/ana/notas.db", "/home/ana/notas.db"},
      {"file:///home/ana/a%20b%C3%A7.db", "/home/ana/a b\xc3\xa7.db"},
      {"file://localhost/tmp/x.db", "/tmp/x.db"},
      {"file:///tmp/%FF.db", "/tmp/\xff.db"},  // a file name is bytes
      {"http://exemplo/x.db", std::nullopt},
      {"file://outro-host/x.db", std::nullopt},
      {"file:///tmp/%00.db", std::nullopt},
      {"notas.db", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casos) {
    auto r = caminho_da_escolha(c.escolha);
    if (c.caminho) {
      ASSERT_TRUE(r) << c.escolha << ": " << r.error().mensagem();
      EXPECT_EQ(*r, *c.caminho) << c.escolha;
    } else {
      // A success that should have failed prints the path it produced.
      ASSERT_FALSE(r) << c.escolha << " -> " << *r;
      EXPECT_FALSE(r.error().mensagem().empty()) << c.escolha;
    }
  }
}

TEST(CaminhoDaEscolha, OErroTrazOTextoDaConversao) {
  auto r = caminho_da_escolha("http://exemplo/x.db");
  ASSERT_FALSE(r);
  // The error message has to quote the rejected input in full.
  EXPECT_NE(r.error().mensagem().find("http://exemplo/x.db"), std::string::npos) << r.error().mensagem();
}

}  // namespace
}  // namespace cvl::shell
