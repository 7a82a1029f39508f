/*
 * Tests how the engine finds a working copy's main file, opens it read-only through an escaped
 * URI, turns SQLite failures into error codes, and which statements it refuses. Each test builds
 * folders or database files under the fixture's temporary folder. It then calls a single entry
 * point (`achar_principal`, `uri_de_leitura`, `abrir_leitura`, `traduzir_erro_sqlite` or the
 * engine's `abrir`, `executar_leitura` and `executar_escrita`) and checks the result or the
 * error's code and message. Some tests drive SQLite directly first, to leave a hot journal or an
 * uncheckpointed log beside the copy for the engine to deal with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

using teste::BancoDeTeste;
using teste::executar;
using teste::mensagem;
namespace fs = std::filesystem;

// Adds nothing to `BancoDeTeste`: each test still gets its own fresh folder and engine.
class Abertura : public BancoDeTeste {};

TEST_F(Abertura, FindsTheMainFileAmongItsCompanions) {
  struct Caso {
    std::vector<std::string> arquivos;
    std::string principal;  // "" when the folder has none
  };
  // Names ending in exactly "-wal", "-shm" or "-journal" are companions, not candidates. Among the
  // rest the smallest by bytes wins: "b.db" < "c.db" < "z.db" < "\xc3\xa9.db", since the lead byte
  // 0xc3 sorts after 'z'.
  const Caso casos[] = {
      {{"app.db", "app.db-wal", "app.db-shm", "app.db-journal"}, "app.db"},
      {{"a-wal", "a-shm", "a-journal"}, ""},
      {{}, ""},
      // The suffix test is case-sensitive.
      {{"x-WAL"}, "x-WAL"},
      // Several candidates: the byte-wise smallest, whatever the listing's order.
      {{"c.db", "b.db-wal", "b.db", "\xc3\xa9.db", "z.db"}, "b.db"},
      {{"\xc3\xa9.db", "z.db"}, "z.db"},
  };
  // Each case gets its own numbered subfolder, so one case's files never join another's listing.
  int n = 0;
  for (const Caso& caso : casos) {
    const fs::path pasta = this->pasta() / std::to_string(n++);
    fs::create_directory(pasta);
    for (const std::string& arquivo : caso.arquivos)
      teste::gravar_arquivo(pasta / arquivo, "");
    SCOPED_TRACE(pasta.string());
    const Resultado<fs::path> achado = achar_principal(pasta);
    // With no candidate the answer is `corrupt`, and the message names the folder that was
    // searched.
    if (caso.principal.empty()) {
      ASSERT_FALSE(achado);
      EXPECT_EQ(achado.error().code, CodigoDeErro::corrupt);
      EXPECT_EQ(mensagem(achado.error()), "snapshot sem arquivo principal em " + pasta.string());
    } else {
      ASSERT_TRUE(achado) << mensagem(achado.error());
      EXPECT_EQ(*achado, pasta / caso.principal);
    }
  }
}

// A folder that cannot be listed is also `corrupt`, but the message is the operating system's
// text. `origem` points into the engine's source file.
TEST_F(Abertura, AFolderThatCannotBeListedIsCorrupt) {
  const Resultado<fs::path> achado = achar_principal(pasta() / "nao-existe");
  ASSERT_FALSE(achado);
  EXPECT_EQ(achado.error().code, CodigoDeErro::corrupt);
  EXPECT_EQ(mensagem(achado.error()), "No such file or directory (os error 2)");
  EXPECT_TRUE(achado.error().origem.starts_with("libs/sqlite/src/conexao.cpp:")) << achado.error().origem;
}

// Only characters a URI would read as a query, a fragment or an escape are encoded: '#' becomes
// %23, '?' becomes %3f and '%' becomes %25, while '/' stays. "?mode=ro" is then added after the
// escaped path.
TEST(Uri, PercentEncodesWhatTheUriWouldReadAsQueryOrFragment) {
  EXPECT_EQ(uri_de_leitura("/tmp/a.db"), "file:/tmp/a.db?mode=ro");
  EXPECT_EQ(uri_de_leitura("/t/a#b?c%d.db"), "file:/t/a%23b%3fc%25d.db?mode=ro");
}

TEST_F(Abertura, OpensNamesHoldingUriCharactersReadOnly) {
  // Unescaped, "a#b.db" would open "a", and "a?mode=rw.db" would open "a" read-write.
  for (const char* nome : {"a#b.db", "a?mode=rw.db", "a%41.db"}) {
    SCOPED_TRACE(nome);
    // `std::to_string` takes the char as a number, so the subfolders are named from the codes of
    // '#', '?' and '%' and stay distinct.
    const fs::path pasta = this->pasta() / (std::string("p") + std::to_string(nome[1]));
    fs::create_directory(pasta);
    executar(pasta / nome, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
    const Resultado<std::vector<Table>> tabelas = motor_.abrir(pasta);
    ASSERT_TRUE(tabelas) << mensagem(tabelas.error());
    ASSERT_EQ(tabelas->size(), 1u);
    EXPECT_EQ(tabelas->front().rowCount, 1u);
    // A single entry left in the folder shows the open created no companion file and no file under
    // a name cut short by the URI.
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 1);
  }
}

// A missing file fails with `sql`, not `corrupt`, and the message carries the full URI that was
// tried.
TEST_F(Abertura, ReadOnlyOpenOfAMissingFileNamesTheUri) {
  const Resultado<Conexao> db = abrir_leitura(pasta() / "nada.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(db.error()),
            "unable to open database file: file:" + (pasta() / "nada.db").string() + "?mode=ro");
}

// The byte 0xff cannot appear in UTF-8, so opening the folder fails as soon as it finds that file.
TEST_F(Abertura, RefusesFileNamesThatAreNotUtf8OrHoldNul) {
  teste::gravar_arquivo(pasta() / "\xff.db", "");
  const Resultado<std::vector<Table>> tabelas = motor_.abrir(pasta());
  ASSERT_FALSE(tabelas);
  EXPECT_EQ(tabelas.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(tabelas.error()), "file name is not valid UTF-8");

  // The length argument keeps the embedded NUL, which constructing from a C string would cut off
  // at "a".
  const Resultado<Conexao> db = abrir_escrita(fs::path(std::string("a\0b", 3)));
  ASSERT_FALSE(db);
  EXPECT_EQ(mensagem(db.error()), "file name holds a NUL character");
}

// The text rule looks for a phrase anywhere in the message, case-sensitively. "malformed" anywhere
// gives `corrupt`, unless the locked phrase also appears, which wins. Every result keeps the
// original text under "message" in `details`.
TEST(TraduzirErroSqlite, ClassifiesByTheWholeText) {
  struct Caso {
    const char* texto;
    CodigoDeErro codigo;
  };
  const Caso casos[] = {
      {"database is locked", CodigoDeErro::database_locked},
      {"database table is locked", CodigoDeErro::sql},
      {"database disk image is malformed", CodigoDeErro::corrupt},
      {"malformed database schema (t) - near \"x\": syntax error", CodigoDeErro::corrupt},
      {"file is not a database", CodigoDeErro::corrupt},
      {"unable to open database file: /x", CodigoDeErro::sql},
      {"no such table: nope", CodigoDeErro::sql},
      {"malformed but also database is locked", CodigoDeErro::database_locked},
      {"no such column: malformed in SELECT malformed at offset 7", CodigoDeErro::corrupt},
      {"Database Is Locked", CodigoDeErro::sql},
  };
  for (const Caso& caso : casos) {
    const Erro erro = traduzir_erro_sqlite(FalhaSqlite{caso.texto});
    EXPECT_EQ(erro.code, caso.codigo) << caso.texto;
    EXPECT_EQ(erro.details, (decltype(erro.details){{"message", caso.texto}}));
  }
}

// With `kTraducaoDoArquivo` the result code alone decides. BUSY, BUSY_SNAPSHOT and LOCKED give
// locked; CORRUPT and NOTADB give `corrupt`; READONLY, CANTOPEN, IOERR_WRITE and plain ERROR give
// `permission_denied`.
TEST(TraduzirErroSqlite, TheWholeFileRuleClassifiesByTheResultCode) {
  struct Caso {
    int resultado;
    const char* texto;
    CodigoDeErro codigo;
  };
  const Caso casos[] = {
      {SQLITE_BUSY, "database is locked", CodigoDeErro::database_locked},
      {SQLITE_BUSY_SNAPSHOT, "database is locked", CodigoDeErro::database_locked},
      // The engine's text rule answers `sql` for this one; the whole-file operations have always said locked.
      {SQLITE_LOCKED, "database table is locked", CodigoDeErro::database_locked},
      {SQLITE_CORRUPT, "database disk image is malformed", CodigoDeErro::corrupt},
      {SQLITE_NOTADB, "file is not a database", CodigoDeErro::corrupt},
      {SQLITE_READONLY, "attempt to write a readonly database", CodigoDeErro::permission_denied},
      {SQLITE_CANTOPEN, "unable to open database file: /x", CodigoDeErro::permission_denied},
      {SQLITE_IOERR_WRITE, "disk I/O error", CodigoDeErro::permission_denied},
      // The code decides, not the words.
      {SQLITE_ERROR, "database is locked", CodigoDeErro::permission_denied},
  };
  for (const Caso& caso : casos) {
    const Erro erro =
        traduzir_erro_sqlite(FalhaSqlite{.texto = caso.texto, .codigo = caso.resultado}, kTraducaoDoArquivo);
    EXPECT_EQ(erro.code, caso.codigo) << caso.texto;
    EXPECT_EQ(erro.details, (decltype(erro.details){{"message", caso.texto}}));
  }
  // A failure marked as interrupted maps to `timeout` under the same table.
  EXPECT_EQ(traduzir_erro_sqlite(FalhaSqlite{.texto = "x", .interrompida = true, .codigo = SQLITE_INTERRUPT},
                                 kTraducaoDoArquivo)
                .code,
            CodigoDeErro::timeout);
}

// Escaping only doubles each '"', so quotes, spaces and brackets pass through unchanged. Citing
// wraps the escaped name in double quotes, which turns the empty name into "".
TEST(Identificador, DoublesEveryDoubleQuoteAndNothingElse) {
  EXPECT_EQ(escapar_identificador("clientes"), "clientes");
  EXPECT_EQ(escapar_identificador("we\"ird\"\""), "we\"\"ird\"\"\"\"");
  EXPECT_EQ(escapar_identificador(" a'b ]"), " a'b ]");
  EXPECT_EQ(citar_identificador("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(citar_identificador(""), "\"\"");
}

// With a one-page cache, the big DELETE spills changed pages into the main file before commit. The
// copy therefore holds half-written pages, and its journal holds the originals needed to undo
// them.
TEST_F(Abertura, RollsBackAHotJournalBeforeReading) {
  // Copy a database and its journal in the middle of a transaction whose pages already reached the file.
  const fs::path origem = pasta() / "origem";
  fs::create_directory(origem);
  executar(origem / "app.db",
           "PRAGMA journal_mode=DELETE; CREATE TABLE t(x); "
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
           "INSERT INTO t SELECT randomblob(100) FROM n;");
  sqlite3* escritor = nullptr;
  ASSERT_EQ(sqlite3_open((origem / "app.db").c_str(), &escritor), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(escritor, "PRAGMA cache_size=1; BEGIN; DELETE FROM t; INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const fs::path copia = pasta() / "copia";
  fs::create_directory(copia);
  fs::copy_file(origem / "app.db", copia / "app.db");
  fs::copy_file(origem / "app.db-journal", copia / "app.db-journal");
  // Rolling back the source leaves the copy's files untouched, so the copy keeps its hot journal.
  sqlite3_exec(escritor, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(escritor);
  ASSERT_GT(fs::file_size(copia / "app.db-journal"), 0u);

  const Resultado<std::vector<Table>> tabelas = motor_.abrir(copia);
  ASSERT_TRUE(tabelas) << mensagem(tabelas.error());
  ASSERT_EQ(tabelas->size(), 1u);
  // 2000 rows rather than 1 shows the journal was rolled back before the count was taken.
  EXPECT_EQ(tabelas->front().rowCount, 2000u);
  // After the engine opens the copy, the journal is either gone or left empty.
  EXPECT_FALSE(fs::exists(copia / "app.db-journal") && fs::file_size(copia / "app.db-journal") > 0);
}

// `NO_CKPT_ON_CLOSE` and `wal_autocheckpoint=0` keep rows 2 and 3 only in "-wal", so a count of 3
// proves the engine reads the log.
TEST_F(Abertura, ReadsAnUncheckpointedLog) {
  criar("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(banco().c_str(), &db), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2), (3);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_GT(fs::file_size(pasta() / "app.db-wal"), 0u);

  const Resultado<std::vector<Table>> tabelas = motor_.abrir(pasta());
  ASSERT_TRUE(tabelas) << mensagem(tabelas.error());
  EXPECT_EQ(tabelas->front().rowCount, 3u);
}

// Foreign keys are enforced on the write connection and report as on for a read connection too.
TEST_F(Abertura, EveryConnectionEnforcesForeignKeys) {
  criar("CREATE TABLE pai(id INTEGER PRIMARY KEY); CREATE TABLE filho(p REFERENCES pai(id));");
  const Resultado<std::uint64_t> escrita =
      motor_.executar_escrita(pasta(), Instrucao{"INSERT INTO filho VALUES (7)", false});
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(escrita.error()), "FOREIGN KEY constraint failed");

  const Resultado<Page> leitura =
      motor_.executar_leitura(pasta(), Instrucao{"PRAGMA foreign_keys", true}, PedidoDePagina{});
  ASSERT_TRUE(leitura) << mensagem(leitura.error());
  EXPECT_EQ(leitura->rows, (std::vector<std::vector<Cell>>{{std::int64_t{1}}}));
}

// The three ATTACH forms are refused, even when the file name is computed by an expression.
TEST_F(Abertura, NoStatementAttachesAFileOrLoadsAnExtension) {
  criar("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  const std::string alheio = (pasta() / "alheio.db").string();
  // VACUUM INTO is refused when it attaches its target, inside the running statement.
  const std::pair<std::string, const char*> recusas[] = {
      {"ATTACH '" + alheio + "' AS x", "not authorized"},
      {"ATTACH 'file:" + alheio + "?mode=rwc' AS x", "not authorized"},
      {"ATTACH 'a' || 'b' AS x", "not authorized"},
      {"VACUUM INTO '" + alheio + "'", "authorization denied"},
  };
  for (const auto& [sql, texto] : recusas) {
    SCOPED_TRACE(sql);
    const Resultado<std::uint64_t> escrita = motor_.executar_escrita(pasta(), Instrucao{sql, false});
    ASSERT_FALSE(escrita);
    EXPECT_EQ(escrita.error().code, CodigoDeErro::sql);
    EXPECT_EQ(mensagem(escrita.error()), texto);
  }
  // No refused statement got as far as creating the target file.
  EXPECT_FALSE(fs::exists(alheio));

  // Plain VACUUM and attaching an in-memory or temporary database, which has an empty name, are
  // still allowed.
  for (const char* sql : {"VACUUM", "ATTACH ':memory:' AS m", "ATTACH '' AS tmp"}) {
    const Resultado<std::uint64_t> escrita = motor_.executar_escrita(pasta(), Instrucao{sql, false});
    EXPECT_TRUE(escrita) << sql << ": " << mensagem(escrita.error());
  }

  // `load_extension` is refused in reads just as ATTACH is in writes.
  const Resultado<Page> leitura = motor_.executar_leitura(
      pasta(), Instrucao{"SELECT load_extension('libm.so.6')", true}, PedidoDePagina{});
  ASSERT_FALSE(leitura);
  EXPECT_EQ(leitura.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(leitura.error()), "not authorized");
}

TEST_F(Abertura, NoStatementChangesASettingOfTheWholeProcess) {
  // These settings are globals of the SQLite library, read by every connection of the process: a folder
  // changed while others read it, or a heap limit that makes every later call run out of memory.
  criar("CREATE TABLE t(x);");
  // Passing -1 reads the current limits without changing them, so they can be compared at the end.
  const std::int64_t limite_brando = sqlite3_soft_heap_limit64(-1);
  const std::int64_t limite_duro = sqlite3_hard_heap_limit64(-1);
  const std::string outra = "'" + pasta().string() + "'";
  // Mixed case and the function-call form with a schema prefix are refused as well.
  for (const std::string& sql :
       {"PRAGMA temp_store_directory = " + outra, "PRAGMA main.TEMP_STORE_DIRECTORY(" + outra + ")",
        "PRAGMA data_store_directory = " + outra, std::string("PRAGMA hard_heap_limit = 1000"),
        std::string("PRAGMA Soft_Heap_Limit(1000)")}) {
    SCOPED_TRACE(sql);
    const Resultado<Page> leitura = motor_.executar_leitura(pasta(), Instrucao{sql, true}, PedidoDePagina{});
    ASSERT_FALSE(leitura);
    EXPECT_EQ(leitura.error().code, CodigoDeErro::sql);
    EXPECT_EQ(mensagem(leitura.error()), "not authorized");
    const Resultado<std::uint64_t> escrita =
        motor_.executar_escrita(pasta(), Instrucao{"SELECT 1; " + sql, false});
    ASSERT_FALSE(escrita);
    EXPECT_EQ(mensagem(escrita.error()), "not authorized");
  }
  // None of the library's globals moved: no temporary folder is set and both heap limits are
  // unchanged.
  EXPECT_EQ(sqlite3_temp_directory, nullptr);
  EXPECT_EQ(sqlite3_soft_heap_limit64(limite_brando), limite_brando);
  EXPECT_EQ(sqlite3_hard_heap_limit64(limite_duro), limite_duro);
  // Only setting is refused; reading either value still works.
  for (const char* sql : {"PRAGMA temp_store_directory", "PRAGMA hard_heap_limit"}) {
    const Resultado<Page> consulta = motor_.executar_leitura(pasta(), Instrucao{sql, true}, PedidoDePagina{});
    EXPECT_TRUE(consulta) << sql << ": " << mensagem(consulta.error());
  }
}

TEST_F(Abertura, NoStatementHandsFullTextSearchACodeAddress) {
  // With two arguments the function installs a tokenizer from raw bytes, which SQLite then calls as code
  // (a later statement of the same batch crashes the program); with one it hands out a library address.
  criar("CREATE TABLE t(x);");
  // The tokenizer call comes after a statement that succeeds, inside one batch, and is refused
  // with FTS3's own message.
  const Resultado<std::uint64_t> escrita = motor_.executar_escrita(
      pasta(),
      Instrucao{"CREATE TEMP TABLE z(x); SELECT fts3_tokenizer('simple', x'4141414141414141')", false});
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(escrita.error()), "fts3tokenize disabled");

  // The one-argument form runs and yields a single NULL cell.
  const Resultado<Page> leitura =
      motor_.executar_leitura(pasta(), Instrucao{"SELECT fts3_tokenizer('simple')", true}, PedidoDePagina{});
  ASSERT_TRUE(leitura) << mensagem(leitura.error());
  EXPECT_EQ(leitura->rows, (std::vector<std::vector<Cell>>{{Null{}}}));
}

TEST_F(Abertura, FilesThatAreNoDatabaseOrAreDamagedAreCorrupt) {
  // 4096 'x' bytes lack the SQLite header, which gives "file is not a database" and `corrupt`.
  teste::gravar_arquivo(banco(), std::string(4096, 'x'));
  Resultado<std::vector<Table>> tabelas = motor_.abrir(pasta());
  ASSERT_FALSE(tabelas);
  EXPECT_EQ(tabelas.error().code, CodigoDeErro::corrupt);
  EXPECT_EQ(mensagem(tabelas.error()), "file is not a database");

  fs::remove(banco());
  criar("CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('a');");
  std::string bytes = teste::ler_arquivo(banco());
  ASSERT_GT(bytes.size(), 200u);
  // Overwriting from byte 100 on keeps the 100-byte file header readable but ruins the schema
  // page, so SQLite reports the file as malformed.
  for (std::size_t i = 100; i < bytes.size(); ++i)
    bytes[i] = '\x7f';
  teste::gravar_arquivo(banco(), bytes);
  tabelas = motor_.abrir(pasta());
  ASSERT_FALSE(tabelas);
  EXPECT_EQ(tabelas.error().code, CodigoDeErro::corrupt);
  EXPECT_NE(mensagem(tabelas.error()).find("malformed"), std::string::npos) << mensagem(tabelas.error());
}

}  // namespace
}  // namespace cvl::sqlite
