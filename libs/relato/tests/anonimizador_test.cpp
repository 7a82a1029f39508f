// The anonymiser's rules as a table of texts (anonimizacao.jsonl: input, expected result, what it shows),
// then the length cap and the cost of huge tokens.
#include "cvl/relato/anonimizador.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace cvl::relato {
namespace {

TEST(Anonimizador, SegueATabelaDeCasos) {
  std::ifstream tabela(CVL_SOURCE_DIR "/libs/relato/tests/anonimizacao.jsonl");
  ASSERT_TRUE(tabela) << "anonimizacao.jsonl";
  std::string linha;
  int casos = 0;
  while (std::getline(tabela, linha)) {
    if (linha.empty()) continue;
    auto caso = nlohmann::json::parse(linha);
    EXPECT_EQ(anonimizar(caso[0].get<std::string>()), caso[1].get<std::string>())
        << caso[2].get<std::string>();
    ++casos;
  }
  EXPECT_GT(casos, 40);
}

TEST(Anonimizador, CortaEmQuinhentosCaracteres) {
  struct Caso {
    std::string texto;
    std::string esperado;
  };
  const std::string a500(500, 'a');
  std::string acentos500;
  for (int i = 0; i < 500; ++i)
    acentos500 += "\u00e9";
  const Caso casos[] = {
      {a500, a500},                                          // exactly 500: unchanged
      {a500 + "b", a500 + "\u2026"},                         // 501: the first 500 and the ellipsis
      {acentos500, acentos500},                              // characters, not bytes
      {acentos500 + "\u00e9\u00e9", acentos500 + "\u2026"},  //
      {std::string(490, 'x') + " /a/b", std::string(490, 'x') + " <caminho>"},  // counted after rewriting
  };
  for (const auto& c : casos) {
    std::string resultado = anonimizar(c.texto);
    EXPECT_EQ(resultado.size(), c.esperado.size());
    EXPECT_EQ(resultado, c.esperado);
  }
  // 495 + " " + "<caminho>" = 505: cut after the fourth character of the marker.
  EXPECT_EQ(anonimizar(std::string(495, 'x') + " /a/b/c/d"), std::string(495, 'x') + " <cam\u2026");
}

TEST(Anonimizador, LeUtf8MalFormadoComoSubstituto) {
  EXPECT_EQ(anonimizar("a\xff b"), "a\ufffd b");
}

TEST(Anonimizador, TokensEnormesNaoCustamMaisQueLineares) {
  // Millions of at signs or colons in one token: a quadratic or recursive walk would not finish (or would
  // overflow the stack); each of these runs in well under a second when the walk is linear.
  std::string arrobas;
  for (int i = 0; i < 200000; ++i)
    arrobas += "a@/";
  std::string r = anonimizar_palavra(arrobas + "x://");
  EXPECT_TRUE(r.starts_with("a@/a@/a@/a@"));
  EXPECT_EQ(anonimizar(std::string(2'000'000, ':') + "1").size(), 500 + std::string("\u2026").size());
  std::string posicoes;
  for (int i = 0; i < 300000; ++i)
    posicoes += ":1";
  EXPECT_EQ(anonimizar_palavra("/a/b" + posicoes), "<caminho>" + posicoes);
  EXPECT_EQ(anonimizar(std::string(3'000'000, 'x')).size(), 500 + std::string("\u2026").size());
}

}  // namespace
}  // namespace cvl::relato
