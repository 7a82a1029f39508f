/*
 * Tests the engine's read path: ler_pagina pages through one table by name with an optional sort
 * column, offset and limit, while executar_leitura runs a single read-only statement and pages its
 * result. The Pagina fixture builds clientes (three rows, one NULL idade), a view and an
 * AUTOINCREMENT table, so lookups can be checked against names that are not user tables. Cases
 * compare a Page's columns, rows, rowIds and total, where total counts every row of the source and
 * rows holds only the requested slice. Later cases cover refusals, conversion of each storage
 * class, typing of result columns, concurrent readers, and deep sorted pages that must equal
 * slices of one forward order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

using teste::BancoDeTeste;
using teste::mensagem;
using Linhas = std::vector<std::vector<Cell>>;

// Shorthands that keep the row literals below readable.
Cell i64(std::int64_t v) {
  return v;
}
Cell txt(const char* t) {
  return std::string(t);
}

class Pagina : public BancoDeTeste {
 protected:
  void SetUp() override {
    BancoDeTeste::SetUp();
    criar(
        "CREATE TABLE clientes(id INTEGER PRIMARY KEY, nome TEXT, idade INT);"
        "INSERT INTO clientes VALUES (1, 'carla', 30), (2, 'ana', 41), (3, 'bruno', NULL);"
        "CREATE VIEW vista AS SELECT * FROM clientes;"
        "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT);");
  }

  Resultado<Page> ler(std::string_view tabela, const PedidoDePagina& pedido = {}) {
    return motor_.ler_pagina(pasta(), tabela, pedido);
  }
  // The true flag marks a read; with false the read path refuses the statement outright (see
  // AWriteStatementNeverReachesTheReadPath).
  Resultado<Page> consultar(std::string sql, const PedidoDePagina& pedido = {}) {
    return motor_.executar_leitura(pasta(), Instrucao{std::move(sql), true}, pedido);
  }
};

// With no order, rows come by rowid and rowIds follow them.
TEST_F(Pagina, ReadsATableWithRowidsInTheRequestedOrder) {
  Resultado<Page> pagina = ler("clientes");
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->columns, (std::vector<Column>{{"id", ColumnType::Integer, true},
                                                  {"nome", ColumnType::Text, false},
                                                  {"idade", ColumnType::Integer, false}}));
  EXPECT_EQ(pagina->rows, (Linhas{{i64(1), txt("carla"), i64(30)},
                                  {i64(2), txt("ana"), i64(41)},
                                  {i64(3), txt("bruno"), Null{}}}));
  EXPECT_EQ(pagina->rowIds, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(pagina->total, 3u);

  // Ascending by nome gives ana(2), bruno(3), carla(1); limit 2 keeps the first two, and total
  // stays 3.
  pagina = ler("clientes", PedidoDePagina{Ordem{"nome", false}, 0, 2});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->rowIds, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(pagina->total, 3u);

  // Descending gives carla, bruno, ana; offset 1 skips carla, leaving rowids 3 and 2.
  pagina = ler("clientes", PedidoDePagina{Ordem{"nome", true}, 1, 5});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->rowIds, (std::vector<std::int64_t>{3, 2}));
}

// A name must match a user table's bytes exactly: a different case, a view, an internal table or a
// missing one all give "no such table"; the sort column must be one of the table's own, so even
// rowid is refused.
TEST_F(Pagina, NamesMatchByExactBytes) {
  struct Caso {
    const char* tabela;
    std::optional<Ordem> ordem;
    const char* mensagem;
  };
  const Caso casos[] = {
      {"Clientes", std::nullopt, "no such table: Clientes"},
      {"vista", std::nullopt, "no such table: vista"},
      {"sqlite_sequence", std::nullopt, "no such table: sqlite_sequence"},
      {"nope", std::nullopt, "no such table: nope"},
      {"clientes", Ordem{"Nome", false}, "no such column: Nome"},
      {"clientes", Ordem{"rowid", false}, "no such column: rowid"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.mensagem);
    const Resultado<Page> pagina = ler(caso.tabela, PedidoDePagina{caso.ordem, 0, 50});
    ASSERT_FALSE(pagina);
    EXPECT_EQ(pagina.error().code, CodigoDeErro::sql);
    EXPECT_EQ(pagina.error().details, (decltype(pagina.error().details){{"message", caso.mensagem}}));
    // origem names the source file and line that raised the error; only the file prefix is
    // compared.
    EXPECT_TRUE(pagina.error().origem.starts_with("libs/sqlite/src/leitura.cpp:")) << pagina.error().origem;
  }
}

TEST_F(Pagina, OffsetsAtOrPastTheEndGiveAnEmptyPage) {
  const std::uint64_t kMaior = std::numeric_limits<std::uint64_t>::max();
  // Offsets from the row count up to the largest uint64, where offset plus limit goes past the
  // uint64 range, must still give an empty page with the true total, on both paths.
  for (const std::uint64_t offset : {std::uint64_t{3}, std::uint64_t{1} << 63, kMaior}) {
    SCOPED_TRACE(offset);
    for (const bool sql : {false, true}) {
      const Resultado<Page> pagina =
          sql ? consultar("SELECT * FROM clientes", PedidoDePagina{std::nullopt, offset, 50})
              : ler("clientes", PedidoDePagina{std::nullopt, offset, 50});
      ASSERT_TRUE(pagina) << mensagem(pagina.error());
      EXPECT_TRUE(pagina->rows.empty());
      EXPECT_TRUE(pagina->rowIds.empty());
      EXPECT_EQ(pagina->total, 3u);
    }
  }
}

// ler_pagina checks the limit before it looks for the folder, so a zero limit is reported although
// the folder is missing; executar_leitura looks for the folder first and reports corrupt.
TEST_F(Pagina, ChecksTheLimitBeforeOrAfterTheFolderAsEachOperationDoes) {
  const std::filesystem::path nada = pasta() / "nada";
  const Resultado<Page> lida = motor_.ler_pagina(nada, "t", PedidoDePagina{std::nullopt, 0, 0});
  ASSERT_FALSE(lida);
  EXPECT_EQ(lida.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(mensagem(lida.error()), "limite de pagina zero");

  const Resultado<Page> consultada =
      motor_.executar_leitura(nada, Instrucao{"SELECT 1", true}, PedidoDePagina{std::nullopt, 0, 0});
  ASSERT_FALSE(consultada);
  EXPECT_EQ(consultada.error().code, CodigoDeErro::corrupt);

  // 5000 is the largest limit accepted; 5001 is refused.
  const Resultado<Page> grande = consultar("SELECT 1", PedidoDePagina{std::nullopt, 0, 5001});
  ASSERT_FALSE(grande);
  EXPECT_EQ(mensagem(grande.error()), "limite acima de 5000");
}

// A WITHOUT ROWID table has no rowIds, and its rows come in key order: 'a' before 'b', although
// 'b' was inserted first.
TEST_F(Pagina, ATableWithoutRowidIsReadWithoutRowids) {
  teste::executar(
      banco(),
      "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO kv VALUES ('b', 2), ('a', 1);");
  const Resultado<Page> pagina = ler("kv");
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_TRUE(pagina->rowIds.empty());
  EXPECT_EQ(pagina->rows, (Linhas{{txt("a"), i64(1)}, {txt("b"), i64(2)}}));
}

// A user column named rowid is shown as an ordinary cell (10, 20, or the text '1'), while rowIds
// stay the real rowids 1 and 2.
TEST_F(Pagina, AColumnNamedRowidDoesNotStandInForTheRowid) {
  teste::executar(banco(),
                  "CREATE TABLE propria(rowid INTEGER, v); INSERT INTO propria VALUES (10, 'x'), (20, 'y');"
                  "CREATE TABLE falsa(rowid TEXT, v); INSERT INTO falsa VALUES ('1', 'x');");
  const Resultado<Page> propria = ler("propria");
  ASSERT_TRUE(propria) << mensagem(propria.error());
  EXPECT_EQ(propria->rowIds, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(propria->rows, (Linhas{{i64(10), txt("x")}, {i64(20), txt("y")}}));

  const Resultado<Page> falsa = ler("falsa");
  ASSERT_TRUE(falsa) << mensagem(falsa.error());
  EXPECT_EQ(falsa->rowIds, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(falsa->rows, (Linhas{{txt("1"), txt("x")}}));
}

// The generated column dobro is left out of both columns and cells, and b still lines up with its
// own column.
TEST_F(Pagina, AGeneratedColumnDoesNotShiftTheCells) {
  teste::executar(banco(),
                  "CREATE TABLE g(a INT, dobro INT GENERATED ALWAYS AS (a * 2) VIRTUAL, b TEXT);"
                  "INSERT INTO g(a, b) VALUES (1, 'um');");
  const Resultado<Page> pagina = ler("g");
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->columns,
            (std::vector<Column>{{"a", ColumnType::Integer, false}, {"b", ColumnType::Text, false}}));
  EXPECT_EQ(pagina->rows, (Linhas{{i64(1), txt("um")}}));
}

// Both the table name and the sort column hold a double quote, so a sort on co"l that returns 1
// before 2 shows that both names reached SQLite intact.
TEST_F(Pagina, QuotesTableAndColumnNames) {
  teste::executar(banco(),
                  "CREATE TABLE \"we\"\"ird\"(\"co\"\"l\" INT); INSERT INTO \"we\"\"ird\" VALUES (2), (1);");
  const Resultado<Page> pagina = ler("we\"ird", PedidoDePagina{Ordem{"co\"l", false}, 0, 50});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->rows, (Linhas{{i64(1)}, {i64(2)}}));
}

// Integers within ±9007199254740991 come as int64 and larger ones, up to the ends of int64, as
// BigInt digits; a blob becomes only its size, and NULL becomes Null.
TEST_F(Pagina, TurnsEveryStorageClassIntoACell) {
  teste::executar(banco(),
                  "CREATE TABLE v(x);"
                  "INSERT INTO v VALUES (9007199254740991), (-9007199254740991), (9007199254740992),"
                  "(-9007199254740992), (-9223372036854775807 - 1), (9223372036854775807), (1.5), (NULL),"
                  "(x''), (x'0102'), (CAST(x'61ff62c3' AS TEXT)), ('ol\xc3\xa1');");
  const Linhas esperadas = {{i64(9007199254740991)},
                            {i64(-9007199254740991)},
                            {BigInt{"9007199254740992"}},
                            {BigInt{"-9007199254740992"}},
                            {BigInt{"-9223372036854775808"}},
                            {BigInt{"9223372036854775807"}},
                            {1.5},
                            {Null{}},
                            {Blob{0}},
                            {Blob{2}},
                            {txt("a\xef\xbf\xbd"
                                 "b\xef\xbf\xbd")},
                            {txt("ol\xc3\xa1")}};
  // Limit 5000 lets all twelve rows fit in one page; the table read and the statement must convert
  // each value alike.
  const Resultado<Page> pagina = ler("v", PedidoDePagina{std::nullopt, 0, 5000});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->rows, esperadas);
  const Resultado<Page> consulta = consultar("SELECT x FROM v");
  ASSERT_TRUE(consulta) << mensagem(consulta.error());
  EXPECT_EQ(consulta->rows, esperadas);
}

// The Ordem is not applied to a statement: under its own ORDER BY id DESC (3, 2, 1), offset 1
// limit 1 gives id 2, ana, and idade + 1 is 42; total counts all 3 rows.
TEST_F(Pagina, RunsAReadOnlyStatementAndCountsItsRows) {
  const Resultado<Page> pagina =
      consultar("SELECT id, nome, COUNT(*) AS n, idade + 1 FROM clientes GROUP BY id ORDER BY id DESC",
                PedidoDePagina{Ordem{"nome", false}, 1, 1});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  // Result columns are never primary keys; the alias n names the COUNT column, and the unaliased
  // expression keeps its text.
  EXPECT_EQ(pagina->columns, (std::vector<Column>{{"id", ColumnType::Integer, false},
                                                  {"nome", ColumnType::Text, false},
                                                  {"n", ColumnType::Integer, false},
                                                  {"idade + 1", ColumnType::Integer, false}}));
  EXPECT_EQ(pagina->rows, (Linhas{{i64(2), txt("ana"), i64(1), i64(42)}}));
  EXPECT_TRUE(pagina->rowIds.empty());
  EXPECT_EQ(pagina->total, 3u);
}

TEST_F(Pagina, ReportsRefusedStatementsWithSqlitesWords) {
  struct Caso {
    const char* sql;
    CodigoDeErro codigo;
    std::map<std::string, std::string, std::less<>> detalhes;
  };
  const Caso casos[] = {
      {"SELECT * FROM nope", CodigoDeErro::sql, {{"message", "no such table: nope"}}},
      {"SELECT TOP 10 nome FROM clientes",
       CodigoDeErro::unsupported_dialect,
       {{"construcao", "TOP"}, {"sugestao", "SELECT nome FROM clientes LIMIT 10"}}},
      {"select top (5) * from t", CodigoDeErro::unsupported_dialect, {{"construcao", "TOP"}}},
      {"SELECT top FROM nope", CodigoDeErro::unsupported_dialect, {{"construcao", "TOP"}}},
      {"select top(5) * from t",
       CodigoDeErro::sql,
       {{"message", "near \"from\": syntax error in select top(5) * from t at offset 16"}}},
      {"SELECT 1; DELETE FROM clientes", CodigoDeErro::sql, {{"message", "a read runs one statement only"}}},
      {"SELECT * FROM clientes WHERE id = ?",
       CodigoDeErro::sql,
       {{"message", "the statement expects parameters and none are bound"}}},
      {"WITH x AS (SELECT 1) DELETE FROM clientes",
       CodigoDeErro::read_only,
       {{"message", "conexao de leitura: instrucao de escrita vai por executar_escrita"}}},
      {"PRAGMA user_version = 3", CodigoDeErro::sql, {{"message", "attempt to write a readonly database"}}},
      {"PRAGMA table_info(clientes); DELETE FROM clientes",
       CodigoDeErro::sql,
       {{"message", "a read runs one statement only"}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.sql);
    const Resultado<Page> pagina = consultar(caso.sql);
    ASSERT_FALSE(pagina);
    EXPECT_EQ(pagina.error().code, caso.codigo);
    EXPECT_EQ(pagina.error().details, caso.detalhes);
  }
  // None of the refused statements changed clientes.
  EXPECT_EQ(ler("clientes")->total, 3u);
}

TEST_F(Pagina, RefusesWhatFollowsTheFirstStatementInTheWordsOfTheTypedText) {
  struct Caso {
    const char* sql;
    const char* mensagem;
  };
  // A second statement is refused whatever it holds, even a misspelling or a missing table, and
  // even after an empty statement or a comment; errors in the first statement carry a byte offset
  // counted across newlines (37 lands on the second '=').
  const Caso casos[] = {
      {"SELECT 1; SELECT 2", "a read runs one statement only"},
      {"SELECT 1;;SELECT 2", "a read runs one statement only"},
      {"SELECT nome FROM clientes; SELEC 2", "a read runs one statement only"},
      {"SELECT 1 -- one\n; SELECT * FROM nope", "a read runs one statement only"},
      {"SELECT * FROMM clientes", "near \"FROMM\": syntax error in SELECT * FROMM clientes at offset 9"},
      {"SELECT nome FROM clientes WHERE", "incomplete input"},
      {"SELECT nome\nFROM clientes\nWHERE id = = 1;",
       "near \"=\": syntax error in SELECT nome\nFROM clientes\nWHERE id = = 1; at offset 37"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.sql);
    const Resultado<Page> pagina = consultar(caso.sql);
    ASSERT_FALSE(pagina);
    EXPECT_EQ(pagina.error().code, CodigoDeErro::sql);
    EXPECT_EQ(mensagem(pagina.error()), caso.mensagem);
  }
}

TEST_F(Pagina, ASemicolonAndCommentsAfterTheStatementChangeNothing) {
  // A trailing semicolon, whitespace, line and block comments (even an unclosed block) and a ';'
  // inside a string literal all leave a single statement; total 2 counts the rows with id < 3,
  // while limit 1 shows only carla.
  for (const char* sql : {
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id;",
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id ; ;\n",
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id; -- the first two",
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id -- the first two",
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id /* the first two */;",
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id /* the first two",
           "SELECT nome FROM clientes WHERE id < 3 ORDER BY id -- ;",
           "SELECT nome FROM clientes WHERE nome <> ';' AND id < 3 ORDER BY id;",
       }) {
    SCOPED_TRACE(sql);
    const Resultado<Page> pagina = consultar(sql, PedidoDePagina{std::nullopt, 0, 1});
    ASSERT_TRUE(pagina) << mensagem(pagina.error());
    EXPECT_EQ(pagina->columns, (std::vector<Column>{{"nome", ColumnType::Text, false}}));
    EXPECT_EQ(pagina->rows, (Linhas{{txt("carla")}}));
    EXPECT_EQ(pagina->total, 2u);
  }
}

TEST_F(Pagina, AColumnWithoutADeclaredTypeIsTypedByItsFirstValue) {
  criar(
      "CREATE TABLE solta(v);"
      "INSERT INTO solta VALUES (NULL), ('um'), (2);");
  struct Caso {
    const char* sql;
    ColumnType tipo;
  };
  // A column with no declared class takes the class of its first non-NULL value: the CASE yields
  // NULL, then integers, so Integer; max over the single NULL row stays Unknown; nome keeps Text
  // even when no row matches; solta starts with NULL, then 'um', so Text; 9007199254740993 is
  // still Integer though its value comes as BigInt.
  const Caso casos[] = {
      {"SELECT count(*) FROM clientes", ColumnType::Integer},
      {"SELECT sum(idade) FROM clientes", ColumnType::Integer},
      {"SELECT total(idade) FROM clientes", ColumnType::Real},
      {"SELECT avg(idade) FROM clientes", ColumnType::Real},
      {"SELECT 9007199254740993", ColumnType::Integer},
      {"SELECT nome || '!' FROM clientes", ColumnType::Text},
      {"SELECT zeroblob(2)", ColumnType::Blob},
      {"SELECT CASE WHEN id = 1 THEN NULL ELSE id END FROM clientes ORDER BY id", ColumnType::Integer},
      {"SELECT max(idade) FROM clientes WHERE id = 3", ColumnType::Unknown},
      {"SELECT nome FROM clientes WHERE id > 3", ColumnType::Text},
      {"SELECT idade FROM clientes ORDER BY idade IS NULL DESC", ColumnType::Integer},
      {"SELECT v FROM solta", ColumnType::Text},
      {"SELECT v || '' FROM solta", ColumnType::Text},
      {"SELECT count(*) AS n FROM (SELECT * FROM clientes) -- all", ColumnType::Integer},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.sql);
    const Resultado<Page> pagina = consultar(caso.sql);
    ASSERT_TRUE(pagina) << mensagem(pagina.error());
    ASSERT_EQ(pagina->columns.size(), 1u);
    EXPECT_EQ(pagina->columns[0].type, caso.tipo);
    EXPECT_FALSE(pagina->columns[0].primaryKey);
  }
}

TEST_F(Pagina, AWriteStatementNeverReachesTheReadPath) {
  // A statement flagged as a write never reaches parsing on this path: even text that is not SQL
  // gets the read_only message.
  for (const char* sql : {"DELETE FROM clientes", "isto nao e SQL"}) {
    const Resultado<Page> pagina = motor_.executar_leitura(pasta(), Instrucao{sql, false}, PedidoDePagina{});
    ASSERT_FALSE(pagina);
    EXPECT_EQ(pagina.error().code, CodigoDeErro::read_only);
    EXPECT_EQ(mensagem(pagina.error()), "conexao de leitura: instrucao de escrita vai por executar_escrita");
  }
  // Marked read-only by mistake, a write still meets the read-only connection.
  const Resultado<Page> pagina = consultar("DELETE FROM clientes");
  ASSERT_FALSE(pagina);
  // Either way clientes keeps its three rows.
  EXPECT_EQ(ler("clientes")->total, 3u);
}

TEST_F(Pagina, RunsPragmaAndExplainAsTheyAreAndPagesWhileStepping) {
  Resultado<Page> pagina = consultar("PRAGMA table_info(clientes)", PedidoDePagina{std::nullopt, 1, 1});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->total, 3u);
  ASSERT_EQ(pagina->rows.size(), 1u);
  EXPECT_EQ(pagina->rows[0][1], txt("nome"));
  ASSERT_EQ(pagina->columns.size(), 6u);
  EXPECT_EQ(pagina->columns[1], (Column{"name", ColumnType::Text, false}));
  EXPECT_EQ(pagina->columns[0], (Column{"cid", ColumnType::Integer, false}));
  EXPECT_EQ(pagina->columns[4], (Column{"dflt_value", ColumnType::Unknown, false}));

  // An offset past the rows gives an empty page, but total is still 3.
  pagina = consultar("pragma table_info(clientes);", PedidoDePagina{std::nullopt, 5, 1});
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_EQ(pagina->total, 3u);
  EXPECT_TRUE(pagina->rows.empty());

  pagina = consultar("EXPLAIN QUERY PLAN SELECT * FROM clientes WHERE id = 1");
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_GE(pagina->total, 1u);
  EXPECT_EQ(pagina->rows.size(), pagina->total);

  // EXPLAIN DELETE only lists its program; the count of clientes afterwards shows that nothing was
  // deleted.
  pagina = consultar("EXPLAIN DELETE FROM clientes");
  ASSERT_TRUE(pagina) << mensagem(pagina.error());
  EXPECT_GT(pagina->total, 1u);
  EXPECT_EQ(ler("clientes")->total, 3u);
}

// Eight threads run twenty reads each, alternating ler_pagina and executar_leitura on one folder
// in WAL mode; any failure or empty page counts, and the atomic counter makes the increments from
// all threads safe to sum.
TEST_F(Pagina, ManyThreadsReadOneFolderAtOnce) {
  teste::executar(banco(), "PRAGMA journal_mode=WAL;");
  std::atomic<int> falhas = 0;
  std::vector<std::thread> leitores;
  leitores.reserve(8);
  for (int t = 0; t < 8; ++t) {
    leitores.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const Resultado<Page> pagina = i % 2 ? ler("clientes") : consultar("SELECT COUNT(*) FROM clientes");
        if (!pagina || pagina->rows.empty()) ++falhas;
      }
    });
  }
  for (std::thread& leitor : leitores)
    leitor.join();
  EXPECT_EQ(falhas, 0);
}

// Pages past the middle are read from the end; every page must hold the rows of the same slice of the one
// forward order, in that order, whatever ties, NULLs, storage classes and collations the sort column holds.
TEST_F(Pagina, DeepSortedPagesEqualTheSameSliceOfTheForwardOrder) {
  // misto mixes storage classes, NULLs and NOCASE ties in 41 rows; sombra has a user column named
  // rowid; todas takes all three rowid names, so it has no rowIds; chave has a NOCASE composite
  // key and no rowid; kv's keys were inserted in descending order.
  teste::executar(banco(), R"(
    CREATE TABLE misto(c, t TEXT COLLATE NOCASE, n INT);
    WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 41)
    INSERT INTO misto SELECT
      CASE i % 9 WHEN 0 THEN NULL WHEN 1 THEN 1 WHEN 2 THEN 1.0 WHEN 3 THEN 'a' WHEN 4 THEN 'A'
                 WHEN 5 THEN x'00' WHEN 6 THEN 2 WHEN 7 THEN 'b' ELSE -1.5 END,
      CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN 'a' WHEN 2 THEN 'A' WHEN 3 THEN 'b' ELSE 'B' END,
      i % 3
    FROM s;
    CREATE TABLE sombra(rowid INT, c);
    WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 23)
    INSERT INTO sombra SELECT i % 4, i % 3 FROM s;
    CREATE TABLE todas(rowid INT, _rowid_ INT, oid INT, c);
    WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 12)
    INSERT INTO todas SELECT i, i, i, i % 2 FROM s;
    CREATE TABLE chave(k TEXT, j INT, c, PRIMARY KEY(k COLLATE NOCASE, j)) WITHOUT ROWID;
    WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 30)
    INSERT INTO chave SELECT CASE i % 2 WHEN 0 THEN 'k' ELSE 'K' END || (i / 2), i % 2,
      CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN 'x' WHEN 2 THEN 'X' ELSE 1 END FROM s;
    CREATE TABLE kv(k TEXT PRIMARY KEY, c INT) WITHOUT ROWID;
    WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 17)
    INSERT INTO kv SELECT printf('%03d', 100 - i), i % 3 FROM s;
  )");
  struct Caso {
    const char* tabela;
    std::vector<const char*> colunas;
  };
  const Caso casos[] = {
      {"misto", {"c", "t", "n"}}, {"sombra", {"c", "rowid"}}, {"todas", {"c"}},
      {"chave", {"c", "j", "k"}}, {"kv", {"c", "k"}},
  };
  for (const Caso& caso : casos) {
    for (const char* coluna : caso.colunas) {
      for (const bool descendente : {false, true}) {
        SCOPED_TRACE(std::string(caso.tabela) + "." + coluna + (descendente ? " DESC" : " ASC"));
        const Ordem ordem{coluna, descendente};
        // The whole sorted table in one page is the forward order that every smaller page must
        // slice.
        const Resultado<Page> inteira = ler(caso.tabela, PedidoDePagina{ordem, 0, 5000});
        ASSERT_TRUE(inteira) << mensagem(inteira.error());
        const std::uint64_t total = inteira->total;
        ASSERT_EQ(inteira->rows.size(), total);
        for (const std::uint64_t limite : {std::uint64_t{1}, std::uint64_t{4}, std::uint64_t{7}}) {
          // Offsets run to total + 1 so the page at the end and the one past it are covered too.
          for (std::uint64_t offset = 0; offset <= total + 1; ++offset) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " limit " + std::to_string(limite));
            const Resultado<Page> pagina = ler(caso.tabela, PedidoDePagina{ordem, offset, limite});
            ASSERT_TRUE(pagina) << mensagem(pagina.error());
            // de and ate clamp the slice to the table: with 41 rows, offset 40 and limit 7 expect
            // only row 40.
            const std::size_t de = std::min(offset, total);
            const std::size_t ate = std::min(offset + limite, total);
            EXPECT_EQ(pagina->rows, Linhas(inteira->rows.begin() + de, inteira->rows.begin() + ate));
            if (inteira->rowIds.empty()) {
              EXPECT_TRUE(pagina->rowIds.empty());
            } else {
              EXPECT_EQ(pagina->rowIds, std::vector<std::int64_t>(inteira->rowIds.begin() + de,
                                                                  inteira->rowIds.begin() + ate));
            }
            EXPECT_EQ(pagina->total, total);
          }
        }
      }
    }
  }
}

// Rows of equal sort values come in rowid order (reversed in a descending sort), the order that SQLite gives
// the same sort with the rowid added to it.
TEST_F(Pagina, TiesAreBrokenByTheRowid) {
  // Ascending under NOCASE: the NULLs at rows 4 and 6, then A, a, a at rows 2, 3 and 7, then b and
  // B at rows 1 and 5, each tie in rowid order; the descending order is that list reversed
  // exactly.
  teste::executar(banco(),
                  "CREATE TABLE empate(c TEXT COLLATE NOCASE);"
                  "INSERT INTO empate VALUES ('b'), ('A'), ('a'), (NULL), ('B'), (NULL), ('a');");
  struct Caso {
    bool descendente;
    std::uint64_t offset;
    std::vector<std::int64_t> rowIds;
  };
  const Caso casos[] = {
      {false, 0, {4, 6, 2, 3, 7, 1, 5}},
      {false, 5, {1, 5}},
      {true, 0, {5, 1, 7, 3, 2, 6, 4}},
      {true, 4, {2, 6, 4}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::to_string(caso.offset) + (caso.descendente ? " DESC" : " ASC"));
    const Resultado<Page> pagina =
        ler("empate", PedidoDePagina{Ordem{"c", caso.descendente}, caso.offset, 50});
    ASSERT_TRUE(pagina) << mensagem(pagina.error());
    EXPECT_EQ(pagina->rowIds, caso.rowIds);
  }
}

}  // namespace
}  // namespace cvl::sqlite
