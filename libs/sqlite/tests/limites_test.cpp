// The engine's limits: statements that never end are stopped, statements that would corrupt the file on
// purpose are refused, and a page too large for its answer is refused while it is read.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "banco_de_teste.hpp"
#include "cvl/core/prazo.hpp"
#include "motor_interno.hpp"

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
  // The size is checked here, not the deadline, which a slow build on a loaded machine could meet first.
  const EscopoDePrazo prazo({.duracao = std::chrono::hours(1), .parada = {}});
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

// What one call can build is bounded before it runs: a width, precision or size past the length limit is an
// error at once, never a long loop, a gigabyte of memory or a NULL answered as success. The window's query
// tab and the assistant's tools both reach these statements.
TEST_F(Prazo, AValueBuiltPastTheLengthLimitIsRefused) {
  const char* leituras[] = {
      "SELECT printf('%.*c', 2000000000, 'x')",
      "SELECT format('%.*c', 2000000000, 'x')",
      "SELECT printf('%2000000000d', 1)",
      "SELECT printf('%.2000000000f', 1.0)",
      "SELECT printf('%*s', 40000000, 'x')",
      "SELECT printf('%s%s', printf('%.*c', 20000000, 'x'), printf('%.*c', 20000000, 'x'))",
      "SELECT randomblob(1e9)",
      "SELECT zeroblob(1e9)",
      "SELECT length(zeroblob(1e9))",
      "SELECT printf('%.*c', 20000000, 'x') || printf('%.*c', 20000000, 'x')",
      "SELECT replace(printf('%.*c', 20000000, 'x'), 'x', 'xx')",
  };
  for (const char* sql : leituras) {
    SCOPED_TRACE(sql);
    const Resultado<Page> pagina = motor_.executar_leitura(pasta(), Instrucao{sql, true}, kPagina);
    ASSERT_FALSE(pagina);
    EXPECT_EQ(pagina.error().code, CodigoDeErro::invalid_argument);
    EXPECT_EQ(pagina.error().details.at("message"),
              "um texto ou blob passaria de 32 MiB: a instrucao foi recusada");
  }
  const Resultado<std::uint64_t> escrita =
      motor_.executar_escrita(pasta(), Instrucao{"INSERT INTO t VALUES (zeroblob(1e9))", false});
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::invalid_argument);
  const Resultado<Page> linhas =
      motor_.executar_leitura(pasta(), Instrucao{"SELECT x FROM t", true}, kPagina);
  ASSERT_TRUE(linhas);
  EXPECT_EQ(linhas->rows, (std::vector<std::vector<Cell>>{{Cell{std::int64_t{1}}}}));

  // Just under the limit is built.
  const Resultado<Page> justo = motor_.executar_leitura(
      pasta(), Instrucao{"SELECT length(printf('%.*c', 33554000, 'x')), length(zeroblob(33554432))", true},
      kPagina);
  ASSERT_TRUE(justo) << justo.error().mensagem();
  EXPECT_EQ(justo->rows,
            (std::vector<std::vector<Cell>>{{Cell{std::int64_t{33554000}}, Cell{std::int64_t{33554432}}}}));
}

// A value larger than the limit that is already in the file is still read by the table's pages, which run no
// SQL of the user's.
TEST_F(Prazo, ALargeValueAlreadyInTheFileIsStillReadByItsTable) {
  const EscopoDePrazo prazo({.duracao = std::chrono::hours(1), .parada = {}});
  teste::executar(banco(),
                  "CREATE TABLE grande (b BLOB, s TEXT); INSERT INTO grande VALUES "
                  "(zeroblob(40000000), printf('%.*c', 40000000, 'y'));");
  const Resultado<Page> pagina = motor_.ler_pagina(pasta(), "grande", kPagina);
  ASSERT_TRUE(pagina) << pagina.error().mensagem();
  ASSERT_EQ(pagina->rows.size(), 1u);
  EXPECT_EQ(pagina->rows[0][0], Cell{Blob{40000000}});
  EXPECT_EQ(std::get<std::string>(pagina->rows[0][1]).size(), 40000000u);
  // The same connection, kept for the next reader, pages it again after a bounded statement.
  EXPECT_FALSE(motor_.executar_leitura(pasta(), Instrucao{"SELECT zeroblob(1e9)", true}, kPagina));
  EXPECT_TRUE(motor_.ler_pagina(pasta(), "grande", kPagina));
}

// Ordinary printf and format calls give exactly what SQLite's own functions give.
TEST(Printf, OrdinaryCallsKeepSqlitesOwnResults) {
  const char* expressoes[] = {
      "printf('%d|%5d|%-5d|%05d|%+d|% d|%,d', 42, 42, 42, 42, 42, 42, 1234567)",
      "printf('%x|%X|%o|%#x|%lld|%u|%i|%r', 255, 255, 8, 255, 9223372036854775807, -1, 7, 3)",
      "printf('%f|%.2f|%10.3e|%g|%G|%!.3f|%E', 3.14159, 2.5, 12345.678, 0.0001, 1e20, 1.0, 1.5)",
      "printf('%s|%.3s|%10s|%-10s|%z', 'abcdef', 'abcdef', 'x', 'x', 'z')",
      "printf('%q|%Q|%Q|%w', 'it''s', 'it''s', NULL, 'a\"b')",
      "printf('%c|%.3c|%.*c|%5c', 'xyz', 'e', 4, 'w', 'q')",
      "printf('%*d|%-*d|%.*f|%*.*f', 6, 1, -6, 2, 2, 3.14159, 8, 1, 2.75)",
      "printf('100%%|%n|%', 1)",
      "printf('%d %s %d', 1)",
      "printf('%k %d', 5)",
      "printf('%s', x'414243')",
      "printf('')",
      "printf(NULL, 1)",
      "printf()",
      "printf(12, 3)",
      "format('%d-%s', 7, 'sete')",
      "printf('%.*c', 4294967298, 'x')",
      "printf('%.*c', -3, 'x')",
      "printf('%4294967299d', 5)",
  };
  sqlite3* cru = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &cru), SQLITE_OK);
  const auto do_sqlite = [&](const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(cru, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    Cell c = celula_de_valor(stmt, 0);
    sqlite3_finalize(stmt);
    return c;
  };
  const PedidoDePagina pedido{.ordem = std::nullopt, .offset = 0, .limit = 10};
  ::cvl::teste::PastaTemporaria pasta("cvl-printf");
  teste::executar(pasta.caminho() / "app.db", "CREATE TABLE t(x)");
  MotorSqlite motor;
  for (const char* expressao : expressoes) {
    SCOPED_TRACE(expressao);
    const std::string sql = std::string("SELECT ") + expressao;
    const Resultado<Page> pagina = motor.executar_leitura(pasta.caminho(), Instrucao{sql, true}, pedido);
    ASSERT_TRUE(pagina) << pagina.error().mensagem();
    ASSERT_EQ(pagina->rows.size(), 1u);
    EXPECT_EQ(pagina->rows[0][0], do_sqlite(sql));
  }
  sqlite3_close(cru);
}

}  // namespace
}  // namespace cvl::sqlite
