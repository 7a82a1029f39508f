// The engine's limits: statements that never end are stopped, statements that would corrupt the file on
// purpose are refused, and a page too large for its answer is refused while it is read.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "banco_de_teste.hpp"
#include "cvl/core/prazo.hpp"

namespace cvl::sqlite {
namespace {

using namespace std::chrono_literals;
using teste::BancoDeTeste;

const PedidoDePagina kPagina{.ordem = std::nullopt, .offset = 0, .limit = 10};

constexpr const char* kSemFim =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n";

class Prazo : public BancoDeTeste {
 protected:
  void SetUp() override {
    BancoDeTeste::SetUp();
    criar("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  }

  void esperar_interrupcao(const Resultado<Page>& pagina) {
    ASSERT_FALSE(pagina);
    EXPECT_EQ(pagina.error().code, CodigoDeErro::timeout);
    EXPECT_EQ(pagina.error().details.at("message"), "a instrucao passou do tempo limite e foi interrompida");
  }
};

TEST_F(Prazo, AStatementThatNeverEndsStopsAtTheDeadlineOfItsCall) {
  const EscopoDePrazo prazo({.duracao = 200ms, .parada = {}});
  const auto inicio = std::chrono::steady_clock::now();
  esperar_interrupcao(motor_.executar_leitura(pasta(), Instrucao{kSemFim, true}, kPagina));
  // Generous: the point is that it ends at all.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
  // The next call opens its own connection with a fresh deadline and runs normally.
  const auto pagina = motor_.executar_leitura(pasta(), Instrucao{"SELECT x FROM t", true}, kPagina);
  ASSERT_TRUE(pagina) << pagina.error().details.at("message");
  EXPECT_EQ(pagina->rows.size(), 1u);
}

TEST_F(Prazo, AStopRequestEndsTheStatementAtOnce) {
  std::stop_source parada;
  const EscopoDePrazo prazo({.duracao = std::chrono::hours(1), .parada = parada.get_token()});
  std::jthread parar([&] {
    std::this_thread::sleep_for(100ms);
    parada.request_stop();
  });
  esperar_interrupcao(motor_.executar_leitura(pasta(), Instrucao{kSemFim, true}, kPagina));
  const auto escrita = motor_.executar_escrita(
      pasta(), Instrucao{"INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                         "SELECT i FROM n",
                         false});
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::timeout);
}

TEST(Prazos, ScopesNestAndTheWindowsDurationIsTheDefault) {
  EXPECT_EQ(limite_atual().duracao, prazos().janela);
  {
    const EscopoDePrazo fora({.duracao = 5s, .parada = {}});
    {
      const EscopoDePrazo dentro({.duracao = 1s, .parada = {}});
      EXPECT_EQ(limite_atual().duracao, 1s);
    }
    EXPECT_EQ(limite_atual().duracao, 5s);
  }
  EXPECT_EQ(Prazos{}.janela, 120s);
  EXPECT_EQ(Prazos{}.ferramentas, 30s);
}

TEST_F(Prazo, StatementsThatWouldCorruptTheFileAreRefused) {
  const char* casos[] = {
      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't'",
      "PRAGMA writable_schema=1; DELETE FROM sqlite_schema WHERE name = 't'",
  };
  for (const char* sql : casos) {
    SCOPED_TRACE(sql);
    const auto escrita = motor_.executar_escrita(pasta(), Instrucao{sql, false});
    ASSERT_FALSE(escrita);
    EXPECT_EQ(escrita.error().code, CodigoDeErro::sql);
  }
  const auto pagina = motor_.executar_leitura(pasta(), Instrucao{"PRAGMA quick_check", true}, kPagina);
  ASSERT_TRUE(pagina);
  EXPECT_EQ(pagina->rows, (std::vector<std::vector<Cell>>{{Cell{std::string("ok")}}}));
}

TEST_F(Prazo, APageWhoseAnswerWouldPass64MiBIsRefused) {
  // 700 rows of 100 000 bytes: 70 MB of text.
  criar(
      "CREATE TABLE grande (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
      "< 700) "
      "INSERT INTO grande SELECT printf('%.*c', 100000, 'a') FROM n;");
  const PedidoDePagina tudo{.ordem = std::nullopt, .offset = 0, .limit = 5000};
  const Resultado<Page> recusas[] = {
      motor_.ler_pagina(pasta(), "grande", tudo),
      motor_.executar_leitura(pasta(), Instrucao{"SELECT x FROM grande", true}, tudo),
      motor_.executar_leitura(pasta(), Instrucao{"PRAGMA table_info(grande)", true}, tudo),
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(recusas[i]);
    EXPECT_EQ(recusas[i].error().code, CodigoDeErro::invalid_argument);
    EXPECT_EQ(recusas[i].error().details.at("message"),
              "a resposta passaria de 64 MiB: selecione menos linhas ou colunas");
  }
  EXPECT_TRUE(recusas[2]);
  // Fewer rows fit.
  const auto menos = motor_.ler_pagina(pasta(), "grande", {.ordem = std::nullopt, .offset = 0, .limit = 600});
  ASSERT_TRUE(menos);
  EXPECT_EQ(menos->rows.size(), 600u);
}

}  // namespace
}  // namespace cvl::sqlite
