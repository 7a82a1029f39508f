#include "cvl/core/regras.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace cvl {
namespace {

TEST(Classificacao, ReadOnlyIsDecidedByTheFirstWordAlone) {
  struct Caso {
    const char* texto;
    bool leitura;
    const char* sql;
  };
  const Caso casos[] = {
      {"  select * from t ;  \n", true, "select * from t ;"},
      {"With x AS (SELECT 1) DELETE FROM t", true, "With x AS (SELECT 1) DELETE FROM t"},
      {"pragma table_info(t)", true, "pragma table_info(t)"},
      {"EXPLAIN QUERY PLAN SELECT 1", true, "EXPLAIN QUERY PLAN SELECT 1"},
      {"select\u00a0* from t", true, "select\u00a0* from t"},
      {"\u3000SELECT 1\u2029", true, "SELECT 1"},
      {"SELECT*FROM t", false, "SELECT*FROM t"},
      {"(SELECT 1)", false, "(SELECT 1)"},
      {"-- comment\nSELECT 1", false, "-- comment\nSELECT 1"},
      {"\uff53\uff45\uff4c\uff45\uff43\uff54 1", false, "\uff53\uff45\uff4c\uff45\uff43\uff54 1"},
      {"\u017felect 1", false, "\u017felect 1"},
      {"VALUES (1)", false, "VALUES (1)"},
      {"VACUUM", false, "VACUUM"},
      {"ATTACH 'x' AS y", false, "ATTACH 'x' AS y"},
      {"REINDEX", false, "REINDEX"},
      {"UPDATE t SET a = 1", false, "UPDATE t SET a = 1"},
      {"selecta 1", false, "selecta 1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const auto r = classificar_instrucao(c.texto);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->somente_leitura, c.leitura);
    EXPECT_EQ(r->sql, c.sql);
  }
}

TEST(Classificacao, EmptyStatementsFail) {
  for (const char* texto : {"", "   ", " \n\t\r\n ", "\u00a0\u2003"}) {
    SCOPED_TRACE(texto);
    const auto r = classificar_instrucao(texto);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().caso, ErroDeEntrada::Caso::InstrucaoVazia);
  }
}

TEST(Aparelho, IsTrimmedAndMustNotBeEmpty) {
  EXPECT_EQ(validar_aparelho("  emulator-5554 \n").value(), "emulator-5554");
  EXPECT_EQ(validar_aparelho("R58M").value(), "R58M");
  for (const char* texto : {"", "   ", "\t\u00a0"}) {
    const auto r = validar_aparelho(texto);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().caso, ErroDeEntrada::Caso::AparelhoVazio);
  }
}

TEST(Pacote, AcceptsDottedAsciiNames) {
  struct Caso {
    const char* texto;
    const char* nome;
  };
  const Caso validos[] = {
      {"com.example.app", "com.example.app"},
      {"a.b-c", "a.b-c"},
      {" com.x_y.Z9 ", "com.x_y.Z9"},
      {"A.1", "A.1"},
  };
  for (const auto& c : validos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(validar_pacote(c.texto).value(), c.nome);
  }
}

TEST(Pacote, RefusesOtherNamesCarryingTheUntrimmedText) {
  const char* invalidos[] = {
      "com",      "1com.x", "com..x", "com.x.",   ".com.x",  "com-x.y", "com.a b",   "com.\u00e9",
      "\u00e9.x", "",       "  ",     "com.x;rm", "com.x/y", "_a.b",    "com.x\n.y",
  };
  for (const char* texto : invalidos) {
    SCOPED_TRACE(texto);
    const auto r = validar_pacote(texto);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().caso, ErroDeEntrada::Caso::PacoteInvalido);
    EXPECT_EQ(r.error().pacote, texto);
  }
  EXPECT_EQ(validar_pacote(" com ").error().pacote, " com ");
}

TEST(Limite, AcceptsOneToFiveThousand) {
  EXPECT_TRUE(validar_limite(1));
  EXPECT_TRUE(validar_limite(5000));
  const auto zero = validar_limite(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(zero.error().mensagem(), "limite de pagina zero");
  EXPECT_TRUE(zero.error().origem.starts_with("libs/core/src/regras.cpp:"));
  for (std::uint64_t acima : {std::uint64_t{5001}, std::uint64_t{UINT64_MAX}}) {
    const auto r = validar_limite(acima);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem(), "limite acima de 5000");
  }
}

TEST(Guardas, KeepTheReadAndWriteToolsApart) {
  const Instrucao leitura{"SELECT 1", true};
  const Instrucao escrita{"DELETE FROM t", false};
  EXPECT_TRUE(exigir_leitura(leitura));
  EXPECT_TRUE(exigir_escrita(escrita));
  EXPECT_EQ(exigir_leitura(escrita).error().mensagem(), "instrucao de escrita: use a ferramenta escrever");
  EXPECT_EQ(exigir_escrita(leitura).error().mensagem(), "instrucao de leitura: use a ferramenta consultar");
  EXPECT_EQ(exigir_leitura(escrita).error().code, CodigoDeErro::invalid_argument);
}

DatabaseRef ref(std::string pacote, std::string caminho) {
  return DatabaseRef{.deviceId = "d", .packageId = std::move(pacote), .path = std::move(caminho)};
}

TEST(Agrupamento, GroupsInOrderOfFirstAppearance) {
  const auto grupos =
      agrupar_por_aplicativo({ref("a", "1.db"), ref("b", "2.db"), ref("a", "3.db"), ref("A", "4.db")});
  ASSERT_EQ(grupos.size(), 3u);
  EXPECT_EQ(grupos[0].first, "a");
  ASSERT_EQ(grupos[0].second.size(), 2u);
  EXPECT_EQ(grupos[0].second[0].path, "1.db");
  EXPECT_EQ(grupos[0].second[1].path, "3.db");
  EXPECT_EQ(grupos[1].first, "b");
  EXPECT_EQ(grupos[2].first, "A");
  EXPECT_TRUE(agrupar_por_aplicativo({}).empty());
}

TEST(DatabaseRefTest, EqualityAndHashCoverAllFiveFields) {
  const DatabaseRef base{"d", "com.a.b", "databases/x.db", 10, {"databases/x.db-wal"}};
  std::vector<DatabaseRef> variantes(5, base);
  variantes[0].deviceId = "e";
  variantes[1].packageId = "com.a.c";
  variantes[2].path = "databases/y.db";
  variantes[3].sizeBytes = 11;
  variantes[4].sidecars.push_back("databases/x.db-shm");
  const std::hash<DatabaseRef> h;
  std::unordered_set<std::size_t> hashes{h(base)};
  for (const auto& v : variantes) {
    EXPECT_NE(v, base);
    hashes.insert(h(v));
  }
  EXPECT_EQ(hashes.size(), 6u);
  EXPECT_EQ(DatabaseRef(base), base);
  EXPECT_EQ(h(DatabaseRef(base)), h(base));
}

}  // namespace
}  // namespace cvl
