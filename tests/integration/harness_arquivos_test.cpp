// Local database files through cvl-harness: opening, paging, queries and cell writes on real SQLite files,
// and the write-back to the user's file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base_do_harness.hpp"
#include "cvl/teste/fifo.hpp"

namespace cvl::teste {
namespace {

// The listing gives each table its row count and columns, and the untyped column of "vazia" is
// reported as "UNKNOWN". Ordering by nome descending over ana, bia and caio gives caio, bia, ana.
// So limit 2 from offset 0 yields ids 3 and 2, and offset 2 with limit 1 yields ana.
TEST_F(HarnessTest, OpensALocalFileAndPagesItsTableExactly) {
  EXPECT_EQ(
      uma("abrir_arquivo", {{"caminho", banco_.string()}}),
      R"({"id":1,"ok":[{"name":"pessoas","rowCount":3,"columns":[{"name":"id","type":"INTEGER","primaryKey":true},)"
      R"({"name":"nome","type":"TEXT","primaryKey":false},{"name":"peso","type":"REAL","primaryKey":false},)"
      R"({"name":"foto","type":"BLOB","primaryKey":false}]},{"name":"vazia","rowCount":0,"columns":[)"
      R"({"name":"x","type":"UNKNOWN","primaryKey":false}]}]})");

  std::string pagina = uma("consultar_tabela", {{"referencia", ref_local(banco_)},
                                                {"tabela", "pessoas"},
                                                {"offset", 0},
                                                {"limit", 2},
                                                {"orderBy", {{"column", "nome"}, {"direction", "desc"}}}});
  Json p = Json::parse(pagina);
  // elapsedMs differs from run to run, so it is set to 0 before the whole answer is compared as
  // text.
  p["ok"]["elapsedMs"] = 0;
  EXPECT_EQ(
      p.dump(),
      R"({"id":1,"ok":{"columns":[{"name":"id","type":"INTEGER","primaryKey":true},)"
      R"({"name":"nome","type":"TEXT","primaryKey":false},{"name":"peso","type":"REAL","primaryKey":false},)"
      R"({"name":"foto","type":"BLOB","primaryKey":false}],"rows":[[3,"caio",null,null],[2,"bia",5.0,null]],)"
      R"("rowIds":[3,2],"total":3,"elapsedMs":0}})");
  pagina = uma("consultar_tabela", {{"referencia", ref_local(banco_)},
                                    {"tabela", "pessoas"},
                                    {"offset", 2},
                                    {"limit", 1},
                                    {"orderBy", {{"column", "nome"}, {"direction", "desc"}}}});
  // A blob cell comes back as its size, {"blobBytes":2}, and not as its bytes. Only this fragment
  // is checked, so the timing field need not be cleared.
  EXPECT_NE(pagina.find(R"("rows":[[1,"ana",61.5,{"blobBytes":2}]],"rowIds":[1],"total":3)"),
            std::string::npos)
      << pagina;
}

// The page limit must be between 1 and 5000: 0 and 5001 are refused and 5000 is accepted. The
// direction is case-sensitive, so "ASC" is refused and the rejected value is echoed in details.
TEST_F(HarnessTest, PageRequestsAreCheckedBeforeTheCopy) {
  const Json ref = ref_local(banco_);
  // Offset is always 0 here. A null ordem leaves orderBy out of the arguments entirely, which
  // differs from sending an explicit null.
  auto pedido = [&](Json limit, Json ordem) {
    Json args{{"referencia", ref}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", std::move(limit)}};
    if (!ordem.is_null()) args["orderBy"] = std::move(ordem);
    return sem_origem(uma("consultar_tabela", args));
  };
  // This call has both a bad direction and a zero limit, and only the direction error is reported.
  // The order is therefore checked before the limit.
  EXPECT_EQ(pedido(0, {{"column", "nome"}, {"direction", "ASC"}}),
            R"({"id":1,"err":{"code":"invalid_argument","details":{"direction":"ASC"},"origem":"*"}})");
  EXPECT_EQ(
      pedido(0, nullptr),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"limite de pagina zero"},"origem":"*"}})");
  EXPECT_EQ(
      pedido(5001, nullptr),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"limite acima de 5000"},"origem":"*"}})");
  EXPECT_NE(pedido(5000, nullptr).find(R"("total":3)"), std::string::npos);
  // A null order is no order, like an absent one.
  Json args{{"referencia", ref}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 5}, {"orderBy", nullptr}};
  // With no order the rows come back in rowid order 1, 2, 3.
  EXPECT_NE(uma("consultar_tabela", args).find(R"("rowIds":[1,2,3])"), std::string::npos);
  // An offset far past the end (even past the largest signed value) is an empty page with the full total.
  args["offset"] = 18446744073709551615ULL;
  // The offset 2^64-1 still yields total 3 and an empty page rather than an error.
  EXPECT_NE(uma("consultar_tabela", args).find(R"("rows":[],"rowIds":[],"total":3)"), std::string::npos);
  args["tabela"] = "nope";
  args["offset"] = 0;
  // An unknown table reaches SQLite and returns its own message under the code "sql".
  EXPECT_EQ(sem_origem(uma("consultar_tabela", args)),
            R"({"id":1,"err":{"code":"sql","details":{"message":"no such table: nope"},"origem":"*"}})");
}

// executar_consulta runs a select as a paged read. A statement that is not a select runs as a
// write, and its result carries no rows.
TEST_F(HarnessTest, QueriesTakeTheReadOrTheWritePath) {
  const Json ref = ref_local(banco_);
  auto consulta = [&](std::string texto, Json limit) {
    return sem_origem(
        uma("executar_consulta",
            {{"referencia", ref}, {"sql", std::move(texto)}, {"offset", 0}, {"limit", std::move(limit)}}));
  };
  // Limit 2 returns two names, but total still counts all three result rows.
  Json leitura = Json::parse(consulta("select nome from pessoas order by id", 2));
  EXPECT_EQ(leitura["ok"]["rows"].dump(), R"([["ana"],["bia"]])");
  // Rows of an arbitrary query are not tied to a table's rowid, so rowIds stays empty.
  EXPECT_EQ(leitura["ok"]["rowIds"].dump(), "[]");
  EXPECT_EQ(leitura["ok"]["total"], 3);
  // A statement of only whitespace counts as empty and is refused before it runs.
  EXPECT_EQ(
      consulta("   ", 10),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"instrucao SQL vazia"},"origem":"*"}})");
  // On the read path, limit 0 is refused just as in consultar_tabela.
  EXPECT_EQ(
      consulta("SELECT 1", 0),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"limite de pagina zero"},"origem":"*"}})");
  // The write path ignores offset and limit, and the change is in the file when the answer arrives.
  EXPECT_EQ(consulta("UPDATE pessoas SET peso = 70", 0),
            R"({"id":1,"ok":{"columns":[],"rows":[],"rowIds":[],"total":3,"elapsedMs":0}})");
  // The helper reads the file outside the harness, so it shows what was committed to disk.
  EXPECT_EQ(linhas_sql(banco_, "SELECT peso FROM pessoas"),
            (std::vector<std::string>{"70.0", "70.0", "70.0"}));
  // rfind(prefix, 0) == 0 is a starts-with test. An unknown table on the write path is also an
  // "sql" error.
  EXPECT_EQ(sem_origem(consulta("UPDATE nada SET x = 1", 0)).rfind(R"({"id":1,"err":{"code":"sql")", 0), 0u);
}

// Each write targets row 2 (bia). Valid writes must reach the file; refused ones must leave the
// row as it was.
TEST_F(HarnessTest, CellWritesReachTheFileAndRefusedValuesChangeNothing) {
  const Json ref = ref_local(banco_);
  auto escrever = [&](std::string coluna, Json valor) {
    return sem_origem(uma("escrever_celula", {{"referencia", ref},
                                              {"tabela", "pessoas"},
                                              {"rowId", 2},
                                              {"coluna", std::move(coluna)},
                                              {"valor", std::move(valor)}}));
  };
  EXPECT_EQ(escrever("nome", "beatriz"), R"({"id":1,"ok":null})");
  // The value 5.0 is kept as a real, which the typeof check confirms; it is not stored as an
  // integer.
  EXPECT_EQ(escrever("peso", 5.0), R"({"id":1,"ok":null})");
  EXPECT_EQ(linhas_sql(banco_, "SELECT nome || '|' || typeof(peso) FROM pessoas WHERE id = 2"),
            std::vector<std::string>{"beatriz|real"});
  // {"blobBytes":3} only describes a size, so it is refused as a value to write.
  EXPECT_EQ(escrever("foto", {{"blobBytes", 3}}).rfind(R"({"id":1,"err":{"code":"invalid_argument")", 0), 0u);
  // The int64 form takes a string that must parse fully as an integer, so "12abc" is refused.
  EXPECT_EQ(escrever("peso", {{"int64", "12abc"}}).rfind(R"({"id":1,"err":{"code":"invalid_argument")", 0),
            0u);
  // After the two refusals, foto is still NULL and peso is still 5.0.
  EXPECT_EQ(linhas_sql(banco_, "SELECT quote(foto) || '|' || peso FROM pessoas WHERE id = 2"),
            std::vector<std::string>{"NULL|5.0"});
  // A rowid with no row (99) answers database_not_found, not a silent success.
  EXPECT_EQ(sem_origem(uma("escrever_celula", {{"referencia", ref},
                                               {"tabela", "pessoas"},
                                               {"rowId", 99},
                                               {"coluna", "nome"},
                                               {"valor", "x"}}))
                .rfind(R"({"id":1,"err":{"code":"database_not_found")", 0),
            0u);
}

// The window sends the cell as its page showed it: an edit lands only on the row that still holds it. Another
// program deleted the row and gave its rowid to a new record in between: refused, and both records stay.
TEST_F(HarnessTest, ACellEditOfARowWhoseRowidAnotherRecordTookIsRefused) {
  const Json ref = ref_local(banco_);
  // Every call writes 9.5 to peso of rowid 2. Only valorAnterior changes: it is the value the
  // caller last saw in that cell.
  const auto editar = [&](Json anterior) {
    return sem_origem(uma("escrever_celula", {{"referencia", ref},
                                              {"tabela", "pessoas"},
                                              {"rowId", 2},
                                              {"coluna", "peso"},
                                              {"valor", 9.5},
                                              {"valorAnterior", std::move(anterior)}}));
  };
  // This page confirms that rowid 2 is bia with peso 5.0 before the row is swapped.
  const std::string pagina =
      uma("consultar_tabela", {{"referencia", ref}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 10}});
  ASSERT_NE(pagina.find(R"([2,"bia",5.0,null])"), std::string::npos) << pagina;
  // This runs outside the harness and reuses rowid 2 for a different record whose peso is 7.0.
  executar_sql(banco_, "DELETE FROM pessoas WHERE id = 2; INSERT INTO pessoas VALUES (2, 'zoe', 7.0, NULL);");

  // The stored 7.0 no longer matches the shown 5.0, so the edit is refused. The message names the
  // rowid and the table.
  const std::string recusa = editar(5.0);
  EXPECT_EQ(
      recusa.rfind(R"({"id":1,"err":{"code":"database_not_found","details":{"message":"a linha com rowid 2 )"
                   R"(em pessoas mudou desde que foi mostrada)",
                   0),
      0u)
      << recusa;
  // The refused edit wrote nothing: zoe keeps 7.0 and the other rows are untouched.
  EXPECT_EQ(
      linhas_sql(banco_, "SELECT id || '|' || nome || '|' || ifnull(peso, '') FROM pessoas ORDER BY id"),
      (std::vector<std::string>{"1|ana|61.5", "2|zoe|7.0", "3|caio|"}));
  // The value the row holds now, as a page read now shows it, passes: a number as SQLite compares it.
  EXPECT_EQ(editar(7), R"({"id":1,"ok":null})");
  // The integer 7 matched the stored real 7.0, so 9.5 was written.
  EXPECT_EQ(linhas_sql(banco_, "SELECT peso FROM pessoas WHERE id = 2"), std::vector<std::string>{"9.5"});
  // Null is a value shown, not an argument left out.
  EXPECT_EQ(sem_origem(uma("escrever_celula", {{"referencia", ref},
                                               {"tabela", "pessoas"},
                                               {"rowId", 1},
                                               {"coluna", "foto"},
                                               {"valor", nullptr},
                                               {"valorAnterior", nullptr}}))
                .rfind(R"({"id":1,"err":{"code":"database_not_found")", 0),
            0u);
  // Row 1's foto holds a 2-byte blob, so the null valorAnterior above did not match. The
  // descriptor {"blobBytes":2} does match, and the cell is set to NULL.
  EXPECT_EQ(sem_origem(uma("escrever_celula", {{"referencia", ref},
                                               {"tabela", "pessoas"},
                                               {"rowId", 1},
                                               {"coluna", "foto"},
                                               {"valor", nullptr},
                                               {"valorAnterior", {{"blobBytes", 2}}}})),
            R"({"id":1,"ok":null})");
  EXPECT_EQ(linhas_sql(banco_, "SELECT quote(foto) FROM pessoas WHERE id = 1"),
            std::vector<std::string>{"NULL"});
}

TEST_F(HarnessTest, APathThatIsNotAnExistingFileIsNotFound) {
  // The paths tried are a missing file, an empty string, a directory, and banco_'s own path with a
  // NUL byte and more text appended. The NUL is built with std::string(1, '\0') because a string
  // literal would end at it.
  for (const std::string& caminho : {(raiz_ / "nao-existe.db").string(), std::string(), raiz_.string(),
                                     banco_.string() + std::string(1, '\0') + "x"}) {
    // Each is answered database_not_found with the path echoed back. Json(caminho).dump() gives
    // the escaped JSON form, including any NUL.
    EXPECT_EQ(sem_origem(uma("abrir_arquivo", {{"caminho", caminho}})),
              fmt::format(
                  R"({{"id":1,"err":{{"code":"database_not_found","details":{{"path":{}}},"origem":"*"}}}})",
                  Json(caminho).dump()));
  }
}

TEST_F(HarnessTest, AFifoInPlaceOfADatabaseOrItsLogIsAnsweredAtOnce) {
  // One FIFO stands in for a database file. The other sits where banco_'s "-wal" log would be.
  const Fifo fifo(raiz_ / "dados" / "fila.db");
  const Fifo log(fs::path(banco_.string() + "-wal"));
  // Calls are sent one at a time on a single Harness so each answer can be read before the next
  // call.
  Harness h(ambiente());
  // Each call is answered, whatever it answers; a FIFO that held one is let go so the test can end.
  auto resposta = [&](const Json& id) {
    std::string linha = h.resposta(id);
    if (linha.empty()) {
      fifo.destravar();
      log.destravar();
    }
    return sem_origem(linha);
  };
  const std::string nao_achado =
      fmt::format(R"({{"id":1,"err":{{"code":"database_not_found","details":{{"path":{}}},"origem":"*"}}}})",
                  Json(fifo.caminho().string()).dump());
  // Opening the FIFO as a database must be answered with not found rather than leave the call
  // waiting.
  h.enviar(chamada(1, "abrir_arquivo", {{"caminho", fifo.caminho().string()}}));
  EXPECT_EQ(resposta(1), nao_achado);
  h.enviar(
      chamada(2, "consultar_tabela",
              {{"referencia", ref_local(fifo.caminho())}, {"tabela", "t"}, {"offset", 0}, {"limit", 5}}));
  // Paging a table through a reference to the FIFO is likewise answered not found.
  EXPECT_NE(resposta(2).find(R"("err":{"code":"database_not_found")"), std::string::npos);
  h.enviar(chamada(3, "escrever_celula",
                   {{"referencia", ref_local(fifo.caminho())},
                    {"tabela", "t"},
                    {"rowId", 1},
                    {"coluna", "x"},
                    {"valor", 1}}));
  // Any error is accepted here, as long as the write is answered.
  EXPECT_NE(resposta(3).find(R"("err":)"), std::string::npos);
  // A FIFO where the file's log belongs is no log: the file opens from its main file alone.
  h.enviar(chamada(4, "abrir_arquivo", {{"caminho", banco_.string()}}));
  // The real file still lists its three people even with a FIFO at its log path.
  EXPECT_NE(resposta(4).find(R"("ok":[{"name":"pessoas","rowCount":3)"), std::string::npos);
  h.encerrar();
}

TEST_F(HarnessTest, TwentyConcurrentCellWritesOnOneFileAreAllKept) {
  std::string linhas;
  for (int i = 0; i < 20; ++i)
    linhas += fmt::format("INSERT INTO vazia VALUES ({});", i);
  // The table is recreated with 20 rows, so their rowids are 1 to 20 and match the ids used below.
  executar_sql(banco_, "DROP TABLE vazia; CREATE TABLE vazia (x); " + linhas);
  std::vector<Json> chamadas;
  for (int i = 1; i <= 20; ++i) {
    // Call i writes "escrita i" into rowid i. No two calls target the same row.
    chamadas.push_back(chamada(i, "escrever_celula",
                               {{"referencia", ref_local(banco_)},
                                {"tabela", "vazia"},
                                {"rowId", i},
                                {"coluna", "x"},
                                {"valor", fmt::format("escrita {}", i)}}));
  }
  // All 20 calls go to rodar as one batch, and one answer is expected for each.
  auto respostas = rodar(chamadas);
  ASSERT_EQ(respostas.size(), 20u);
  for (const auto& r : respostas)
    EXPECT_NE(r.find(R"("ok":null)"), std::string::npos) << r;
  // Each row must hold its own text, so no write overwrote or lost another.
  auto gravados = linhas_sql(banco_, "SELECT x FROM vazia ORDER BY rowid");
  ASSERT_EQ(gravados.size(), 20u);
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(gravados[i - 1], fmt::format("escrita {}", i));
}

TEST_F(HarnessTest, AWriteBesideAnotherProcessInWalModeLosesNeitherChange) {
  // A second connection opened outside the harness stays open during the harness write.
  auto outro = std::make_unique<ConexaoDireta>(banco_);
  // Turning off autocheckpoint keeps the 'antes' insert in the -wal file instead of merging it
  // into the main file.
  outro->executar(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO vazia VALUES ('antes');");
  ASSERT_GT(fs::file_size(banco_.string() + "-wal"), 0u);  // the other side's change sits in its log

  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_local(banco_)},
                                    {"tabela", "pessoas"},
                                    {"rowId", 1},
                                    {"coluna", "nome"},
                                    {"valor", "alterada"}}),
            R"({"id":1,"ok":null})");
  // The other connection writes again after the harness write. Closing it with reset lets the
  // checks read the final file.
  outro->executar("INSERT INTO vazia VALUES ('depois');");
  outro.reset();

  EXPECT_EQ(linhas_sql(banco_, "SELECT nome FROM pessoas WHERE id = 1"),
            std::vector<std::string>{"alterada"});
  EXPECT_EQ(linhas_sql(banco_, "SELECT x FROM vazia ORDER BY rowid"),
            (std::vector<std::string>{"antes", "depois"}));
  // Both sides' rows are present and the file passes SQLite's integrity check.
  EXPECT_EQ(linhas_sql(banco_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(HarnessTest, AWriteBackKeepsALinkALinkAndTheFilesMode) {
  // A 0600 mode makes any change of the mode by the write-back detectable.
  fs::permissions(banco_, fs::perms(0600));
  fs::path link = raiz_ / "atalho.db";
  fs::create_symlink(banco_, link);
  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_local(link)},
                                    {"tabela", "pessoas"},
                                    {"rowId", 3},
                                    {"coluna", "nome"},
                                    {"valor", "pelo atalho"}}),
            R"({"id":1,"ok":null})");
  // symlink_status looks at the link itself, so this fails if the link was replaced by a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  // Masking with perms::all compares only the permission bits.
  EXPECT_EQ(fs::status(banco_).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(linhas_sql(banco_, "SELECT nome FROM pessoas WHERE id = 3"),
            std::vector<std::string>{"pelo atalho"});
}

TEST_F(HarnessTest, AFileTheUserMayNotWriteIsRefusedAndLeftUnchanged) {
  // As root every permission check passes; the case runs as an unprivileged user.
  std::vector<std::string> prefixo;
  // When run as root, the harness runs through setpriv as nobody/nogroup with no extra groups. The
  // cache folder is handed to uid/gid 65534 so that user can use it. Without setpriv the case is
  // skipped.
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    prefixo = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    ASSERT_EQ(chown((raiz_ / "cache").c_str(), 65534, 65534), 0);
  }
  // Mode 0644 lets others read banco_ but only its owner write it.
  fs::permissions(banco_, fs::perms(0644));
  // These names are the expected contents of all three files at the end.
  const auto antes = linhas_sql(banco_, "SELECT nome FROM pessoas ORDER BY id");
  // A file anyone may write, in a folder nobody but its owner may write: no journal can be made beside it.
  fs::path trancado = raiz_ / "trancada" / "aberto.db";
  fs::create_directories(trancado.parent_path());
  // Both extra files get the same schema and rows from kEsquema, so they are compared against the
  // same names.
  executar_sql(trancado, kEsquema);
  fs::permissions(trancado, fs::perms(0666));
  fs::permissions(trancado.parent_path(), fs::perms(0555));
  // A file of the user's own that its mode keeps from being written.
  const fs::path protegido = raiz_ / "protegido" / "so_leitura.db";
  fs::create_directories(protegido.parent_path());
  executar_sql(protegido, kEsquema);
  if (geteuid() == 0) {
    // As root, the file is given to the user the harness runs as, so it is that user's own file
    // and only its 0444 mode blocks writing.
    ASSERT_EQ(chown(protegido.c_str(), 65534, 65534), 0);
  }
  fs::permissions(protegido, fs::perms(0444));
  // prefixo stays empty when not running as root, so the harness then runs as the current user.
  Harness h(ambiente(), prefixo);
  // Six calls, two per file and one of each kind per file, are sent without waiting. Their ids are
  // out of order, so answers are matched by id rather than by position.
  h.enviar(
      5, "executar_consulta",
      {{"referencia", ref_local(protegido)}, {"sql", "DELETE FROM pessoas"}, {"offset", 0}, {"limit", 1}});
  h.enviar(6, "escrever_celula",
           {{"referencia", ref_local(protegido)},
            {"tabela", "pessoas"},
            {"rowId", 1},
            {"coluna", "nome"},
            {"valor", "x"}});
  h.enviar(3, "escrever_celula",
           {{"referencia", ref_local(trancado)},
            {"tabela", "pessoas"},
            {"rowId", 1},
            {"coluna", "nome"},
            {"valor", "x"}});
  h.enviar(
      4, "executar_consulta",
      {{"referencia", ref_local(trancado)}, {"sql", "DELETE FROM pessoas"}, {"offset", 0}, {"limit", 1}});
  h.enviar(1, "escrever_celula",
           {{"referencia", ref_local(banco_)},
            {"tabela", "pessoas"},
            {"rowId", 1},
            {"coluna", "nome"},
            {"valor", "x"}});
  h.enviar(2, "executar_consulta",
           {{"referencia", ref_local(banco_)}, {"sql", "DELETE FROM pessoas"}, {"offset", 0}, {"limit", 1}});
  std::map<int, std::string> por_id;
  // encerrar returns the answer lines, which are parsed and keyed by id.
  for (const auto& l : h.encerrar())
    por_id[Json::parse(l)["id"].get<int>()] = sem_origem(l);
  // Six distinct ids means every call got exactly one answer.
  ASSERT_EQ(por_id.size(), 6u);
  for (int id : {1, 2}) {
    // For banco_, the exact OS message is expected; error 13 is EACCES.
    EXPECT_EQ(por_id[id],
              fmt::format(R"x({{"id":{},"err":{{"code":"permission_denied","details":{{"message":)x"
                          R"x("Permission denied (os error 13)"}},"origem":"*"}}}})x",
                          id));
  }
  // Whichever way the write comes, a file that cannot take it answers the same.
  for (int id : {3, 4, 5, 6}) {
    // Only the code prefix is checked here, since the details differ between these cases.
    EXPECT_EQ(
        por_id[id].rfind(fmt::format(R"({{"id":{},"err":{{"code":"permission_denied","details":)", id), 0),
        0u)
        << por_id[id];
  }
  // None of the three files changed, even though DELETE and cell writes were sent to each.
  EXPECT_EQ(linhas_sql(banco_, "SELECT nome FROM pessoas ORDER BY id"), antes);
  EXPECT_EQ(linhas_sql(trancado, "SELECT nome FROM pessoas ORDER BY id"), antes);
  EXPECT_EQ(linhas_sql(protegido, "SELECT nome FROM pessoas ORDER BY id"), antes);
  // The folder is made writable again so it can be removed after the test.
  fs::permissions(trancado.parent_path(), fs::perms(0755));
}

}  // namespace
}  // namespace cvl::teste
