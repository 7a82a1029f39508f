/*
 * Tests the engine's write path: executar_escrita runs a batch of SQL, and gravar_celula edits one
 * cell by table, rowid and column, optionally guarded by the value the page showed. Each test
 * starts from the database that SetUp builds in WAL journal mode, with three tables: an ordinary
 * rowid table, a WITHOUT ROWID one, and one whose names hold double quotes. Every result is read
 * back through executar_leitura, or from a copy of the main file alone. The helpers escrever,
 * gravar and valor wrap the engine calls, so most cases are tables of inputs looped over under
 * SCOPED_TRACE, each checking change counts, error codes and details, and what stays stored after
 * a success or a refusal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

using teste::BancoDeTeste;
using teste::mensagem;
using Detalhes = std::map<std::string, std::string, std::less<>>;
namespace fs = std::filesystem;

// Fixture shared by every test below; the motor_ member and the pasta, banco and criar helpers
// come from BancoDeTeste.
class Escrita : public BancoDeTeste {
 protected:
  // Rows 1 ('ana', idade 30) and 2 ('bia') of clientes and kv's single key 'a' are the baseline
  // that later reads compare against; column x has no declared type, so it takes any value.
  void SetUp() override {
    BancoDeTeste::SetUp();
    // WAL mode is set here so that EveryWriteLeavesItsChangeInTheMainFileAlone can check that a
    // write leaves nothing in app.db-wal.
    criar(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE clientes(id INTEGER PRIMARY KEY, nome TEXT, idade INTEGER, saldo REAL, nota NUMERIC, "
        "x);"
        "INSERT INTO clientes VALUES (1, 'ana', 30, 1.5, 7, NULL), (2, 'bia', 41, 0.0, 8, 'y');"
        "CREATE TABLE kv(k TEXT PRIMARY KEY, v) WITHOUT ROWID; INSERT INTO kv VALUES ('a', 1);"
        "CREATE TABLE \"we\"\"ird\"(\"co\"\"l\" TEXT); INSERT INTO \"we\"\"ird\" VALUES ('q');");
  }

  // The false flag marks a write; the same call with true is refused, as
  // AReadStatementIsRefusedAfterTheFolderIsFound shows.
  Resultado<std::uint64_t> escrever(std::string sql) {
    return motor_.executar_escrita(pasta(), Instrucao{std::move(sql), false});
  }
  // With anterior given, the edit writes only while the row still holds that value (see
  // AnEditWritesOnlyTheRowStillHoldingTheValueShown); without it the edit goes by rowid alone.
  Resultado<void> gravar(std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                         const Cell& valor, const std::optional<Cell>& anterior = std::nullopt) {
    return motor_.gravar_celula(pasta(), tabela, rowid, coluna, valor, anterior);
  }
  // The value of one cell as the engine reads it back.
  Cell valor(const std::string& expressao) {
    // The text after SELECT is appended as is, so callers pass "expr FROM table WHERE ..." and get
    // the first column of the first row.
    const Resultado<Page> pagina =
        motor_.executar_leitura(pasta(), Instrucao{"SELECT " + expressao, true}, {});
    EXPECT_TRUE(pagina) << mensagem(pagina.error());
    // A failed or empty read yields the text "?", which no case expects, so the caller's
    // comparison fails as well instead of indexing an empty row list.
    return pagina && !pagina->rows.empty() ? pagina->rows[0][0] : Cell{std::string("?")};
  }
};

// Only the last statement's count is reported: the first batch inserts three rows but gives 2, DDL
// and a text of only a comment give 0, and the COMMIT after the DELETE still leaves 1.
TEST_F(Escrita, ABatchReturnsTheChangeCountOfItsLastWrite) {
  const std::pair<const char*, std::uint64_t> casos[] = {
      {"INSERT INTO kv VALUES ('b', 2); INSERT INTO kv VALUES ('c', 3), ('d', 4);", 2},
      {"CREATE TABLE nova(x)", 0},
      {"-- so um comentario", 0},
      {"UPDATE clientes SET idade = idade + 1;  \n  ", 2},
      {"BEGIN; DELETE FROM kv WHERE k = 'd'; COMMIT;", 1},
  };
  for (const auto& [sql, mudancas] : casos) {
    const Resultado<std::uint64_t> escrita = escrever(sql);
    ASSERT_TRUE(escrita) << sql << ": " << mensagem(escrita.error());
    EXPECT_EQ(*escrita, mudancas) << sql;
  }
  // kv went a, then a b c d, then d deleted: three rows.
  EXPECT_EQ(valor("COUNT(*) FROM kv"), Cell{std::int64_t{3}});
}

// A batch is not undone when a later statement fails: the insert of 'z' before the missing table
// stays.
TEST_F(Escrita, AFailingStatementEndsTheBatchAndWhatRanBeforeStays) {
  const Resultado<std::uint64_t> escrita =
      escrever("INSERT INTO kv VALUES ('z', 0); INSERT INTO nope VALUES (1)");
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(escrita.error()), "no such table: nope");
  EXPECT_EQ(valor("v FROM kv WHERE k = 'z'"), Cell{std::int64_t{0}});

  const Resultado<std::uint64_t> sintaxe = escrever("SELEC 1");
  ASSERT_FALSE(sintaxe);
  // Syntax errors name the statement text and the byte offset where SQLite stopped; SELEC starts
  // at offset 0.
  EXPECT_EQ(mensagem(sintaxe.error()), "near \"SELEC\": syntax error in SELEC 1 at offset 0");

  const Resultado<std::uint64_t> unico = escrever("INSERT INTO kv VALUES ('a', 9)");
  ASSERT_FALSE(unico);
  // kv already holds key 'a' from SetUp, so SQLite's own constraint wording comes back.
  EXPECT_EQ(mensagem(unico.error()), "UNIQUE constraint failed: kv.k");
}

TEST_F(Escrita, AStatementTextHoldingNulRunsNothing) {
  // SQLite reads a text only up to its first NUL: the rest would be dropped while the batch reports success.
  const Resultado<std::uint64_t> escrita =
      escrever(std::string("INSERT INTO kv VALUES ('n', 1)\0; DELETE FROM clientes", 53));
  // The explicit length 53 keeps the NUL and the DELETE after it inside the string; the whole text
  // is refused before anything runs.
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(escrita.error()), "statement text holds a NUL character");
  // kv still holds only 'a': the 'n' row before the NUL was not inserted either.
  EXPECT_EQ(valor("COUNT(*) FROM kv"), Cell{std::int64_t{1}});

  // The read path makes the same check; the length 13 keeps " + 1" after the NUL.
  const Resultado<Page> leitura =
      motor_.executar_leitura(pasta(), Instrucao{std::string("SELECT 1\0 + 1", 13), true}, {});
  ASSERT_FALSE(leitura);
  EXPECT_EQ(leitura.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(leitura.error()), "statement text holds a NUL character");
}

// A batch that leaves a transaction open is rolled back and reported as invalid_argument rather
// than sql, so row 1 still reads 'ana'.
TEST_F(Escrita, ALeftOpenTransactionIsRolledBackAndFails) {
  const Resultado<std::uint64_t> escrita = escrever("BEGIN; UPDATE clientes SET nome = 'perdido'");
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(mensagem(escrita.error()), "transacao aberta sem COMMIT: a mudanca foi desfeita");
  EXPECT_EQ(valor("nome FROM clientes WHERE id = 1"), Cell{std::string("ana")});
}

// The folder is looked up before the statement's read flag is checked: an existing folder gives
// the read refusal, a missing one gives corrupt even for this read statement.
TEST_F(Escrita, AReadStatementIsRefusedAfterTheFolderIsFound) {
  const Resultado<std::uint64_t> escrita = motor_.executar_escrita(pasta(), Instrucao{"SELECT 1", true});
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(mensagem(escrita.error()), "instrucao de leitura nao passa pelo caminho de escrita");

  const Resultado<std::uint64_t> sem_pasta =
      motor_.executar_escrita(pasta() / "nada", Instrucao{"SELECT 1", true});
  ASSERT_FALSE(sem_pasta);
  EXPECT_EQ(sem_pasta.error().code, CodigoDeErro::corrupt);
}

TEST_F(Escrita, EveryWriteLeavesItsChangeInTheMainFileAlone) {
  // Another copy of the data exists only when the main file holds it: a write-back sends that file alone.
  const auto so_o_principal = [&](const std::string& sql) {
    const fs::path copia = pasta() / "copia";
    // The lambda runs once per write, so the copy from the previous call is removed first.
    fs::remove_all(copia);
    fs::create_directory(copia);
    fs::copy_file(banco(), copia / "app.db");
    const Resultado<Page> pagina = motor_.executar_leitura(copia, Instrucao{sql, true}, {});
    EXPECT_TRUE(pagina) << mensagem(pagina.error());
    return pagina ? pagina->rows : std::vector<std::vector<Cell>>{};
  };
  ASSERT_TRUE(escrever("INSERT INTO kv VALUES ('w', 5)"));
  // The -wal file may exist but must be empty; a nonempty one would mean the change had not
  // reached app.db.
  EXPECT_FALSE(fs::exists(pasta() / "app.db-wal") && fs::file_size(pasta() / "app.db-wal") > 0);
  EXPECT_EQ(so_o_principal("SELECT v FROM kv WHERE k = 'w'"),
            (std::vector<std::vector<Cell>>{{std::int64_t{5}}}));

  // gravar_celula is held to the same rule as a batch write.
  ASSERT_TRUE(gravar("clientes", 2, "nome", std::string("beatriz")));
  EXPECT_FALSE(fs::exists(pasta() / "app.db-wal") && fs::file_size(pasta() / "app.db-wal") > 0);
  EXPECT_EQ(so_o_principal("SELECT nome FROM clientes WHERE id = 2"),
            (std::vector<std::vector<Cell>>{{std::string("beatriz")}}));
}

// The class comes from the declared type: idade takes Null, int64 and an in-range BigInt; saldo
// takes integers and reals but refuses BigInt and text; nota, x and nome take anything, and SQLite
// converts by affinity, so 3 reads back as 3.0 in saldo and as "3" in nome.
TEST_F(Escrita, ACellValueMustSuitTheColumnsClass) {
  struct Caso {
    const char* coluna;
    Cell valor;
    const char* esperado;  // the class in the refusal; "" when accepted
    Cell lido;             // what the column holds afterwards, after SQLite's own conversion
  };
  const Caso casos[] = {
      {"idade", std::string("12"), "Integer", {}},
      {"idade", 1.5, "Integer", {}},
      {"idade", Blob{1}, "Integer", {}},
      {"idade", Null{}, "", Null{}},
      {"idade", std::int64_t{5}, "", std::int64_t{5}},
      {"idade", BigInt{"-12"}, "", std::int64_t{-12}},
      {"saldo", BigInt{"12"}, "Real", {}},
      {"saldo", std::string("x"), "Real", {}},
      {"saldo", std::int64_t{3}, "", 3.0},
      {"saldo", 2.25, "", 2.25},
      {"nota", std::string("texto"), "", std::string("texto")},
      {"x", std::string("texto"), "", std::string("texto")},
      {"nome", std::int64_t{3}, "", std::string("3")},
  };
  for (const Caso& caso : casos) {
    // Several cases share a column, so the trace adds the variant index of the value.
    SCOPED_TRACE(caso.coluna + (" " + std::to_string(caso.valor.index())));
    const Resultado<void> gravado = gravar("clientes", 1, caso.coluna, caso.valor);
    if (*caso.esperado == '\0') {
      ASSERT_TRUE(gravado) << mensagem(gravado.error());
      EXPECT_EQ(valor(std::string(caso.coluna) + " FROM clientes WHERE id = 1"), caso.lido);
    } else {
      ASSERT_FALSE(gravado);
      EXPECT_EQ(gravado.error().code, CodigoDeErro::invalid_argument);
      // A refusal by class carries only the column and the expected class in its details, no
      // message.
      EXPECT_EQ(gravado.error().details, (Detalhes{{"column", caso.coluna}, {"expected", caso.esperado}}));
    }
  }
}

// A BigInt carries digits as text; accepted forms are an optional sign and decimal digits within
// int64, leading zeros allowed ("007" writes 7).
TEST_F(Escrita, ABigIntWritesTheIntegerItDenotesOrIsRefused) {
  const std::pair<const char*, std::int64_t> validos[] = {
      {"9223372036854775807", INT64_MAX}, {"+5", 5}, {"-9223372036854775808", INT64_MIN}, {"007", 7}};
  for (const auto& [digitos, numero] : validos) {
    ASSERT_TRUE(gravar("clientes", 1, "idade", BigInt{digitos})) << digitos;
    const Cell lido = valor("idade FROM clientes WHERE id = 1");
    // On reading back, values whose magnitude exceeds 9007199254740991 come as BigInt digits and
    // smaller ones as int64, so INT64_MAX and INT64_MIN return as BigInt while 5 and 7 return as
    // int64.
    const Cell esperado = numero > 9007199254740991 || numero < -9007199254740991
                              ? Cell{BigInt{std::to_string(numero)}}
                              : Cell{numero};
    EXPECT_EQ(lido, esperado) << digitos;
  }
  // Writing NULL in place of these would lose the stored value and still report success.
  for (const char* digitos :
       {"9223372036854775808", "-9223372036854775809", "12a", "-", "", "+-1", "-+1", " 1"}) {
    // Each refusal echoes the offending digits after the fixed prefix in its message.
    const Resultado<void> gravado = gravar("clientes", 1, "idade", BigInt{digitos});
    ASSERT_FALSE(gravado) << digitos;
    EXPECT_EQ(gravado.error().code, CodigoDeErro::invalid_argument);
    EXPECT_EQ(gravado.error().details,
              (Detalhes{{"column", "idade"},
                        {"message", std::string("inteiro invalido (64 bits com sinal): ") + digitos}}));
  }
  // A Blob cell carries only a size, with no bytes to write, so even the untyped column x refuses
  // it.
  const Resultado<void> blob = gravar("clientes", 1, "x", Blob{3});
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(
      blob.error().details,
      (Detalhes{{"column", "x"}, {"message", "um blob chega so com o tamanho e nao pode ser gravado"}}));
  // idade still holds 7, written by the last valid case "007"; none of the refusals touched it.
  EXPECT_EQ(valor("idade FROM clientes WHERE id = 1"), Cell{std::int64_t{7}});
}

// No case folding: 'Clientes' and 'Nome' miss, although SQLite accepts identifiers in any case;
// sqlite_master is not a user table; a rowid with no row, negative included, gives
// database_not_found instead of sql.
TEST_F(Escrita, FindsTableColumnAndRowByExactBytes) {
  struct Caso {
    const char* tabela;
    std::int64_t rowid;
    const char* coluna;
    CodigoDeErro codigo;
    const char* mensagem;
  };
  const Caso casos[] = {
      {"Clientes", 1, "nome", CodigoDeErro::sql, "no such table: Clientes"},
      {"clientes", 1, "Nome", CodigoDeErro::sql, "no such column: Nome"},
      {"sqlite_master", 1, "name", CodigoDeErro::sql, "no such table: sqlite_master"},
      {"clientes", 42, "nome", CodigoDeErro::database_not_found, "nenhuma linha com rowid 42 em clientes"},
      {"clientes", -7, "nome", CodigoDeErro::database_not_found, "nenhuma linha com rowid -7 em clientes"},
  };
  for (const Caso& caso : casos) {
    const Resultado<void> gravado = gravar(caso.tabela, caso.rowid, caso.coluna, std::string("x"));
    ASSERT_FALSE(gravado) << caso.mensagem;
    EXPECT_EQ(gravado.error().code, caso.codigo);
    EXPECT_EQ(gravado.error().details, (Detalhes{{"message", caso.mensagem}}));
  }
  // kv is WITHOUT ROWID, so an edit by rowid meets SQLite's own missing-column error; only the
  // start of the message is compared.
  const Resultado<void> sem_rowid = gravar("kv", 1, "v", std::int64_t{2});
  ASSERT_FALSE(sem_rowid);
  EXPECT_EQ(sem_rowid.error().code, CodigoDeErro::sql);
  EXPECT_TRUE(mensagem(sem_rowid.error()).starts_with("no such column: rowid"))
      << mensagem(sem_rowid.error());
}

// The engine doubles the embedded quotes when it names the table and column; writing the value
// already stored still succeeds, rather than being taken for a missing row.
TEST_F(Escrita, WritesThroughQuotedNamesAndCountsAnUnchangedValue) {
  ASSERT_TRUE(gravar("we\"ird", 1, "co\"l", std::string("novo")));
  EXPECT_EQ(valor("\"co\"\"l\" FROM \"we\"\"ird\""), Cell{std::string("novo")});
  const Resultado<void> igual = gravar("we\"ird", 1, "co\"l", std::string("novo"));
  EXPECT_TRUE(igual) << mensagem(igual.error());
}

// The trigger is added straight to the file, outside the engine; its RAISE(ABORT) text becomes the
// error message, and row 1 keeps 'ana'.
TEST_F(Escrita, AFailedUpdateChangesNothing) {
  teste::executar(banco(),
                  "CREATE TRIGGER nao BEFORE UPDATE OF nome ON clientes WHEN NEW.nome = 'proibido' "
                  "BEGIN SELECT RAISE(ABORT, 'nome proibido'); END;");
  const Resultado<void> gravado = gravar("clientes", 1, "nome", std::string("proibido"));
  ASSERT_FALSE(gravado);
  EXPECT_EQ(gravado.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(gravado.error()), "nome proibido");
  EXPECT_EQ(valor("nome FROM clientes WHERE id = 1"), Cell{std::string("ana")});
}

// A column of the table's own may take the names rowid, _rowid_ and oid: the page's rowIds and the edit are
// the rows' real rowids, under a name left free, whatever the column holds; with all three taken, the page
// has no rowIds and an edit is refused.
TEST_F(Escrita, AColumnNamedLikeTheRowidDoesNotStandInForIt) {
  // depois is group_concat(v) after the edit of row 1: "z,b" means row 1 was written, "a,b" that
  // nothing was.
  struct Caso {
    const char* nome;
    const char* criacao;
    bool com_rowids;
    const char* depois;  // v of the rows, in rowid order, after the edit of row 1
  };
  const Caso casos[] = {
      {"rowid of integers", "CREATE TABLE s(rowid INTEGER, v TEXT); INSERT INTO s VALUES (5, 'a'), (5, 'b')",
       true, "z,b"},
      {"rowid of text", "CREATE TABLE s(rowid TEXT, v TEXT); INSERT INTO s VALUES ('2', 'a'), ('x', 'b')",
       true, "z,b"},
      {"rowid and _rowid_",
       "CREATE TABLE s(rowid INT, _rowid_ INT, v TEXT); INSERT INTO s VALUES (2, 2, 'a'), (2, 2, 'b')", true,
       "z,b"},
      {"names in another case",
       "CREATE TABLE s(ROWID TEXT, Oid TEXT, v TEXT); INSERT INTO s VALUES ('2', '2', 'a'), ('1', '1', 'b')",
       true, "z,b"},
      {"_rowid_ and oid of text",
       "CREATE TABLE s(_rowid_ TEXT, oid TEXT, v TEXT); INSERT INTO s VALUES ('2', 'b', 'a'), ('2', 'b', "
       "'b')",
       true, "z,b"},
      {"a generated rowid",
       "CREATE TABLE s(v TEXT, rowid INT GENERATED ALWAYS AS (2) VIRTUAL); INSERT INTO s(v) VALUES ('a'), "
       "('b')",
       true, "z,b"},
      {"all three",
       "CREATE TABLE s(rowid INT, _rowid_ INT, oid INT, v TEXT); INSERT INTO s VALUES (1, 1, 1, 'a'), (1, 1, "
       "1, "
       "'b')",
       false, "a,b"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // TearDown and SetUp give each case a fresh folder, and criar then adds table s beside the
    // fixture's tables.
    TearDown();
    SetUp();
    criar(c.criacao);
    const Resultado<Page> pagina = motor_.ler_pagina(pasta(), "s", {});
    ASSERT_TRUE(pagina) << mensagem(pagina.error());
    ASSERT_EQ(pagina->rows.size(), 2u);
    // rowIds are the real rowids 1 and 2 whatever the user column holds: equal 5s, text, or a
    // generated constant.
    EXPECT_EQ(pagina->rowIds, (c.com_rowids ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{}));
    const Resultado<void> r = gravar("s", 1, "v", Cell{std::string("z")});
    if (c.com_rowids) {
      EXPECT_TRUE(r) << mensagem(r.error());
    } else {
      // With all three names taken, the edit is refused with sql, and the table keeps "a,b".
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, CodigoDeErro::sql);
      EXPECT_EQ(mensagem(r.error()),
                "a tabela s tem colunas rowid, _rowid_ e oid: nenhuma linha pode ser achada pelo rowid");
    }
    EXPECT_EQ(valor("group_concat(v) FROM s"), Cell{std::string(c.depois)});
  }
}

// The edit names the value that the page showed: a row that no longer holds it (changed, or deleted and its
// rowid taken by another record) is not written.
TEST_F(Escrita, AnEditWritesOnlyTheRowStillHoldingTheValueShown) {
  // Row 1 holds a NOCASE text, an integer, a real, a two-byte blob, an integer large enough to
  // read back as BigInt, and NULL.
  criar(
      "CREATE TABLE v(a TEXT COLLATE NOCASE, n INTEGER, r REAL, b BLOB, g INTEGER, x);"
      "INSERT INTO v VALUES ('Zoe', 30, 1.5, X'0102', 9007199254740993, NULL);");
  struct Caso {
    const char* coluna;
    Cell anterior;
    bool grava;
  };
  // Expected matches: 'zoe' fails against 'Zoe' despite NOCASE; 30.0 and text "30" match integer
  // 30; Blob{2} matches the two-byte blob while Blob{3} and a two-character text do not; the
  // BigInt must carry the exact digits; NULL matches only NULL, not "" or Blob{0}.
  const Caso casos[] = {
      {"a", Cell{std::string("Zoe")}, true},
      {"a", Cell{std::string("zoe")}, false},
      {"a", Cell{Null{}}, false},
      {"n", Cell{std::int64_t{30}}, true},
      {"n", Cell{30.0}, true},
      {"n", Cell{std::int64_t{31}}, false},
      {"n", Cell{std::string("30")}, true},
      {"r", Cell{1.5}, true},
      {"r", Cell{1.25}, false},
      {"b", Cell{Blob{3}}, false},
      {"b", Cell{std::string("\x01\x02")}, false},
      {"b", Cell{Blob{2}}, true},
      {"g", Cell{BigInt{"9007199254740993"}}, true},
      {"g", Cell{BigInt{"9007199254740992"}}, false},
      {"x", Cell{Null{}}, true},
      {"x", Cell{std::string("")}, false},
      {"x", Cell{Blob{0}}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.coluna) + " " + std::to_string(c.anterior.index()));
    // The value it holds again, so that every case starts from the same row; a blob cannot be written, and is
    // the column's last case.
    Cell novo = valor(std::string(c.coluna) + " FROM v");
    // Once the blob case passes, b holds "escrito", which is why it is checked at the end.
    if (std::holds_alternative<Blob>(novo)) novo = std::string("escrito");
    const Resultado<void> r = gravar("v", 1, c.coluna, novo, c.anterior);
    if (c.grava) {
      EXPECT_TRUE(r) << mensagem(r.error());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, CodigoDeErro::database_not_found);
      // A mismatch reports database_not_found, naming the rowid, table and column, and writes
      // nothing.
      EXPECT_EQ(mensagem(r.error()),
                "a linha com rowid 1 em v mudou desde que foi mostrada: " + std::string(c.coluna) +
                    " nao tem mais o valor mostrado; nada foi gravado");
    }
  }
  EXPECT_EQ(valor("b FROM v"), Cell{std::string("escrito")});

  // Row 2 shown as "Zoe": deleted meanwhile, and its rowid given to another record.
  teste::executar(banco(),
                  "INSERT INTO v(rowid, a) VALUES (2, 'Zoe'); DELETE FROM v WHERE rowid = 2;"
                  "INSERT INTO v(rowid, a) VALUES (2, 'Yan');");
  // The page showed 'Zoe' for rowid 2, which now belongs to 'Yan', so the guarded edit is refused
  // and both rows stay as they were.
  const Resultado<void> r = gravar("v", 2, "a", Cell{std::string("novo")}, Cell{std::string("Zoe")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::database_not_found);
  EXPECT_EQ(valor("group_concat(a) FROM v"), Cell{std::string("Zoe,Yan")});
  // Without the value shown, the edit goes by the rowid alone, as before.
  ASSERT_TRUE(gravar("v", 2, "a", Cell{std::string("novo")}));
  // Row 1 still reads 'Zoe' because each case above wrote back the value it read.
  EXPECT_EQ(valor("group_concat(a) FROM v"), Cell{std::string("Zoe,novo")});
}

}  // namespace
}  // namespace cvl::sqlite
