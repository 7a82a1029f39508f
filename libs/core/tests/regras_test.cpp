/*
 * Checks the core input rules against fixed expectations: statements, device ids and package ids
 * through a table of cases read from regras.jsonl, then the page limit's range and messages, the
 * read/write guards, grouping of references by package, and DatabaseRef equality and hashing. For
 * each table line, the test picks the validator from the line's "regra" field and hands its result
 * to conferir. conferir checks either the error text or the value turned into text, so the table
 * pins the user-visible messages as well as success.
 */
#include "cvl/core/regras.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

namespace cvl {
namespace {

// The statement, device id and package rules as a table of cases (regras.jsonl: one object a line with the
// rule, the input, the value or the error text expected, and what the case shows). A statement's value is
// its trimmed text, and "leitura" whether it counts as read-only.
template <typename T>
void conferir(const std::expected<T, ErroDeEntrada>& r, const nlohmann::json& caso,
              const std::function<std::string(const T&)>& valor) {
  // A case with "erro" must fail, and it is matched on the rendered error text rather than on the
  // code alone.
  if (caso.contains("erro")) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(texto_do_erro_de_entrada(r.error()), caso["erro"].get<std::string>());
  } else {
    // The streamed text is built only when the assertion fails, so r.error() is read only on a
    // result that holds an error.
    ASSERT_TRUE(r.has_value()) << texto_do_erro_de_entrada(r.error());
    // valor turns the success value into the text the table holds; for statements it also checks
    // the read-only flag as it goes.
    EXPECT_EQ(valor(*r), caso["valor"].get<std::string>());
  }
}

TEST(Regras, FollowTheTableOfCases) {
  std::ifstream tabela(CVL_SOURCE_DIR "/libs/core/tests/regras.jsonl");
  ASSERT_TRUE(tabela) << "regras.jsonl";
  std::map<std::string, int> casos;
  std::string linha;
  while (std::getline(tabela, linha)) {
    if (linha.empty()) continue;
    // A malformed line throws out of parse and fails the whole test, not just that case.
    const auto caso = nlohmann::json::parse(linha);
    const auto regra = caso.at("regra").get<std::string>();
    const auto texto = caso.at("texto").get<std::string>();
    // Every failure inside this iteration is labelled with the rule and the case's own
    // description.
    SCOPED_TRACE(regra + ": " + caso.at("caso").get<std::string>());
    if (regra == "instrucao") {
      conferir<Instrucao>(classificar_instrucao(texto), caso, [&](const Instrucao& i) {
        EXPECT_EQ(i.somente_leitura, caso.at("leitura").get<bool>());
        return i.sql;
      });
    } else if (regra == "aparelho") {
      conferir<std::string>(validar_aparelho(texto), caso, [](const std::string& v) { return v; });
    } else if (regra == "pacote") {
      conferir<std::string>(validar_pacote(texto), caso, [](const std::string& v) { return v; });
    } else {
      // An unknown rule still reaches the count below, under its own name.
      ADD_FAILURE() << "unknown rule " << regra;
    }
    ++casos[regra];
  }
  // The minimum counts make a truncated table, or one whose rule names were changed, fail instead
  // of passing with few cases.
  EXPECT_GE(casos["instrucao"], 20);
  EXPECT_GE(casos["aparelho"], 5);
  EXPECT_GE(casos["pacote"], 20);
}

TEST(Limite, AcceptsOneToFiveThousand) {
  EXPECT_TRUE(validar_limite(1));
  EXPECT_TRUE(validar_limite(5000));
  const auto zero = validar_limite(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(zero.error().mensagem(), "limite de pagina zero");
  EXPECT_TRUE(zero.error().origem.starts_with("libs/core/src/regras.cpp:"));
  // UINT64_MAX shows that a huge limit is refused without wrapping to a small value.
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

// Only package and path vary; every reference is on device "d".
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

// Each of the five variants changes exactly one field of base, so each must compare unequal and
// should hash differently.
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
  // Six distinct hashes are base plus its five variants: none of these values collides.
  EXPECT_EQ(hashes.size(), 6u);
  // A copy compares equal and hashes the same as the original.
  EXPECT_EQ(DatabaseRef(base), base);
  EXPECT_EQ(h(DatabaseRef(base)), h(base));
}

}  // namespace
}  // namespace cvl
