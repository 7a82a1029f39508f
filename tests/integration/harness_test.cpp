// The backend end to end through cvl-harness: the real state, dispatcher and commands, the fake adb, and
// real SQLite files.
#include "harness.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cvl::teste::chamada;
using cvl::teste::Harness;
using cvl::teste::sem_origem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// --- Databases -----------------------------------------------------------------------------------------

void sql(const fs::path& arquivo, const std::string& texto) {
  // Opens the file, creating it if absent, and runs the whole text in one exec call, so a script
  // with several semicolon-separated statements runs in full. The connection is closed before the
  // result is asserted, because a failing ASSERT returns from this function at once.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(arquivo.c_str(), &db), SQLITE_OK);
  char* erro = nullptr;
  int rc = sqlite3_exec(db, texto.c_str(), nullptr, nullptr, &erro);
  // The error text is copied out here because sqlite3_free on the next line releases the buffer it
  // points to.
  std::string msg = erro ? erro : "";
  sqlite3_free(erro);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The first column of every row of `consulta`, as text.
std::vector<std::string> valores(const fs::path& arquivo, const std::string& consulta) {
  // Opens the file read-only, so a check can neither create the file nor change it. It uses EXPECT
  // instead of ASSERT because gtest's ASSERT macros only work in functions returning void.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, consulta.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> saida;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto* t = sqlite3_column_text(stmt, 0);
    // A NULL column gives a null pointer and is stored as the text "NULL". Other values come back
    // as SQLite's own text form; for example, REAL 70 reads "70.0", which the query test relies
    // on.
    saida.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return saida;
}

// The three rows cover each kind of value: ana has a real and a two-byte blob, bia has a real and
// no blob, and caio has nulls in both. The column of `vazia` has no declared type, which the table
// listing reports as UNKNOWN.
constexpr const char* kEsquema = R"(
  CREATE TABLE pessoas (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, peso REAL, foto BLOB);
  INSERT INTO pessoas VALUES (1, 'ana', 61.5, x'0102'), (2, 'bia', 5.0, NULL), (3, 'caio', NULL, NULL);
  CREATE TABLE vazia (x);
)";

// Builds a database reference for a file on this machine rather than a device, with no sidecars
// and a size of 0. These are the fields abrir_banco requires; leaving out packageId is refused in
// the argument test.
Json ref_local(const fs::path& arquivo) {
  return Json{{"deviceId", "local"},
              {"packageId", "local.arquivo"},
              {"path", arquivo.string()},
              {"sizeBytes", 0},
              {"sidecars", Json::array()}};
}

// A fresh folder per test, with a cache folder for the working copies and a fake device tree.
class HarnessTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array. The folder is
  // opened to 0755 because mkdtemp makes it owner-only, and the permission test may run the
  // backend as another user who must reach files inside.
  void SetUp() override {
    char modelo[] = "/tmp/cvl-harness-XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    raiz_ = modelo;
    fs::permissions(raiz_, fs::perms(0755));
    fs::create_directories(raiz_ / "cache");
    fs::create_directories(raiz_ / "adb");
    // The test database sits in its own subfolder, apart from the cache folder and the fake device
    // tree.
    banco_ = raiz_ / "dados" / "agenda.db";
    fs::create_directories(banco_.parent_path());
    sql(banco_, kEsquema);
  }
  // Errors are dropped through the error_code so cleanup cannot throw. The permission test
  // restores its locked folder's mode so this removal can descend into it.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(raiz_, ec);
  }

  // Sets the environment the backend runs with. CVL_ADB points it at the fake adb, FAKE_ADB_ROOT
  // at the fake device tree, and both XDG_CACHE_HOME and HOME point inside the temporary root, so
  // working copies are made there.
  std::map<std::string, std::string> ambiente() const {
    return {{"CVL_ADB", CVL_FAKE_ADB},
            {"FAKE_ADB_ROOT", (raiz_ / "adb").string()},
            {"XDG_CACHE_HOME", (raiz_ / "cache").string()},
            {"HOME", raiz_.string()}};
  }

  // Runs the calls (sent all at once) and gives every output line.
  std::vector<std::string> rodar(const std::vector<Json>& chamadas) {
    // Every call is sent before encerrar collects the output, so answers need not come back in the
    // order sent. Tests that send several calls therefore match answers by id, not by position.
    Harness h(ambiente());
    for (const auto& c : chamadas)
      h.enviar(c);
    return h.encerrar();
  }

  // The answer line of one call run alone.
  std::string uma(std::string_view cmd, Json args) {
    // The call always carries id 1, and exactly one line is expected; an extra progress line or a
    // missing answer fails the count.
    auto linhas = rodar({chamada(1, cmd, std::move(args))});
    EXPECT_EQ(linhas.size(), 1u);
    // The guard keeps back() from being called on an empty vector when the count check above has
    // already failed.
    return linhas.empty() ? "" : linhas.back();
  }

  fs::path raiz_;
  fs::path banco_;
};

// --- Dispatcher and frame --------------------------------------------------------------------------------

TEST_F(HarnessTest, NamesMatchOnlyExactlyAndOthersAreNotFound) {
  // Case variants, a trailing space, the empty string, strings of assorted lengths and a
  // near-match with a trailing underscore. None of them is a command, so each must get the plain
  // not-found text.
  const std::string nomes[] = {"Perguntar",  "perguntaR",    "perguntar ",         "",           "abcdefgh",
                               "abcdefghij", "abrir_banco_", std::string(28, 'a'), "ABRIR_BANCO"};
  std::vector<Json> chamadas;
  for (std::size_t i = 0; i < std::size(nomes); ++i)
    chamadas.push_back({{"id", i}, {"cmd", nomes[i]}});
  auto linhas = rodar(chamadas);
  ASSERT_EQ(linhas.size(), std::size(nomes));
  for (const auto& l : linhas) {
    Json j = Json::parse(l);
    std::size_t i = j["id"].get<std::size_t>();
    // The not-found error is a plain string, not the object with code and details that the
    // argument and database errors use.
    EXPECT_EQ(l, Json({{"id", i}, {"err", "Command " + nomes[i] + " not found"}}).dump());
  }
}

// Sends six lines. Those that cannot be parsed or lack an id get no answer, and those whose id can
// be read get an invalid_argument answer for that id. The last, well-formed call shows that
// processing goes on afterwards.
TEST_F(HarnessTest, ALineThatCannotRunIsAnsweredForItsIdOrSkipped) {
  Harness h(ambiente());
  // Fifty thousand opening brackets go far past the 127-level nesting limit named in the expected
  // message, and this line has no id to answer.
  const std::string fundo(50'000, '[');
  h.enviar_linha(fundo);
  h.enviar_linha(R"({"id":1,"cmd":"abrir_banco","args":)" + fundo);
  h.enviar_linha(R"({"id":{"b":[2],"a":1},"cmd":"abrir_banco","args":{"referencia":)");
  h.enviar_linha(R"({"id":3})");
  h.enviar_linha(R"({"cmd":"abrir_banco"})");
  h.enviar(4, "abrir_banco", Json::object());
  std::map<std::string, std::string> por_id;
  for (const auto& l : h.encerrar())
    por_id[Json::parse(l)["id"].dump()] = sem_origem(l);
  // In fmt, doubled braces are literal braces. The expected texts carry "origem":"*", which is
  // what sem_origem leaves in place of the real origin, so the comparison does not depend on where
  // the error arose.
  const auto erro = [](std::string_view id, std::string_view mensagem) {
    return fmt::format(R"({{"id":{},"err":{{"code":"invalid_argument","details":{{"message":"{}"}},)"
                       R"("origem":"*"}}}})",
                       id, mensagem);
  };
  // Four answers come back, for ids 1, the object, 3 and 4. The first line and the line without an
  // id produce nothing.
  EXPECT_EQ(por_id.size(), 4u);
  EXPECT_EQ(por_id["1"], erro("1", "aninhamento acima de 127 niveis no byte 161"));
  EXPECT_EQ(por_id[R"({"b":[2],"a":1})"], erro(R"({"b":[2],"a":1})", "nao e um objeto JSON"));
  EXPECT_EQ(por_id["3"], erro("3", R"(faltam \"id\" ou \"cmd\" (texto))"));
  // The line after them all still runs.
  EXPECT_EQ(por_id["4"].rfind(R"({"id":4,"err":)", 0), 0u) << por_id["4"];
}

// Every command is sent with empty arguments, so most of them fail while reading their arguments.
// The check only proves that the dispatcher recognises each name and that each call gets exactly
// one answer.
TEST_F(HarnessTest, EveryCommandNameIsHandled) {
  const char* nomes[] = {"listar_aparelhos",
                         "varrer_aparelho",
                         "abrir_banco",
                         "escolher_arquivo",
                         "abrir_arquivo",
                         "consultar_tabela",
                         "executar_consulta",
                         "escrever_celula",
                         "desfazer_escritas_do_agente",
                         "procurar_atualizacao",
                         "instalar_atualizacao",
                         "perguntar",
                         "cancelar_pergunta",
                         "conectar_assistente",
                         "listar_assistentes",
                         "atualizar_bancos_visiveis",
                         "atualizar_contexto",
                         "configuracao_mcp",
                         "registrar_erro"};
  std::vector<Json> chamadas;
  // The id is the index, so each answer can be traced to its name if a check fails.
  for (std::size_t i = 0; i < std::size(nomes); ++i) {
    chamadas.push_back(chamada(i, nomes[i], Json::object()));
  }
  auto linhas = rodar(chamadas);
  ASSERT_EQ(linhas.size(), std::size(nomes));
  for (const auto& l : linhas)
    EXPECT_EQ(l.find("not found"), std::string::npos) << l;
}

// Three stages: with no relato the top-level key is missing; with camada missing, the report's own
// reader rejects it; with a complete report the answer is ok null.
TEST_F(HarnessTest, RegistrarErroReadsItsReportAndAnswersNull) {
  EXPECT_EQ(
      uma("registrar_erro", Json::object()),
      R"({"id":1,"err":"invalid args `relato` for command `registrar_erro`: command registrar_erro missing required key relato"})");
  EXPECT_EQ(uma("registrar_erro", {{"relato", {{"classe", "a"}, {"metodo", "b"}, {"motivo", "c"}}}}),
            R"({"id":1,"err":"invalid args `relato` for command `registrar_erro`: falta a chave camada"})");
  EXPECT_EQ(uma("registrar_erro",
                {{"relato", {{"camada", "interface"}, {"classe", "a"}, {"metodo", "b"}, {"motivo", "c"}}}}),
            R"({"id":1,"ok":null})");
}

// perguntar is rejected over its eventos argument even though id and pergunta are given, which
// shows that arguments are read before the not-available answer. escolher_arquivo reaches that
// answer with empty arguments.
TEST_F(HarnessTest, CommandsOfLaterPartsReadTheirArgumentsThenSayTheyAreNotAvailable) {
  EXPECT_EQ(
      uma("perguntar", {{"id", "claude"}, {"pergunta", "oi"}}),
      R"({"id":1,"err":"invalid args `eventos` for command `perguntar`: command perguntar missing required key eventos"})");
  EXPECT_EQ(uma("escolher_arquivo", Json::object()),
            R"({"id":1,"err":"command `escolher_arquivo` is not available in this build"})");
}

// Each case breaks one or more arguments, and the answer names the first argument, in the
// command's reading order, that fails. For example, the first escrever_celula case lacks both
// tabela and coluna, and the answer names tabela.
TEST_F(HarnessTest, ArgumentsAreReadInOrderAndTheFirstFailureIsTheAnswer) {
  const Json ref = ref_local(banco_);
  struct Caso {
    const char* cmd;
    Json args;
    std::string texto;
  };
  const Caso casos[] = {
      {"consultar_tabela",
       {{"referencia", ref}, {"offset", 0}, {"limit", 10}},
       "invalid args `tabela` for command `consultar_tabela`: command consultar_tabela missing required key "
       "tabela"},
      {"escrever_celula",
       {{"referencia", ref}, {"rowId", 1}, {"valor", 1}},
       "invalid args `tabela` for command `escrever_celula`: command escrever_celula missing required key "
       "tabela"},
      {"escrever_celula",
       {{"referencia", ref}, {"tabela", "pessoas"}, {"rowId", 1.5}, {"coluna", "nome"}, {"valor", 1}},
       "invalid args `rowId` for command `escrever_celula`: invalid type: floating point `1.5`, expected "
       "i64"},
      {"escrever_celula",
       {{"referencia", ref}, {"tabela", "pessoas"}, {"rowId", "7"}, {"coluna", "nome"}, {"valor", 1}},
       "invalid args `rowId` for command `escrever_celula`: invalid type: string \"7\", expected i64"},
      {"escrever_celula",
       {{"referencia", ref}, {"tabela", "pessoas"}, {"rowId", 1}, {"coluna", "nome"}, {"valor", true}},
       "invalid args `valor` for command `escrever_celula`: data did not match any variant of untagged enum "
       "Cell"},
      {"escrever_celula",
       {{"referencia", ref},
        {"tabela", "pessoas"},
        {"rowId", 1},
        {"coluna", "nome"},
        {"valor", {{"int64", 7}}}},
       "invalid args `valor` for command `escrever_celula`: data did not match any variant of untagged enum "
       "Cell"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", nullptr}, {"offset", 0}, {"limit", 10}},
       "invalid args `tabela` for command `consultar_tabela`: invalid type: null, expected a string"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", "t"}, {"offset", -1}, {"limit", 10}},
       "invalid args `offset` for command `consultar_tabela`: invalid value: integer `-1`, expected u64"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", "t"}, {"offset", 0}, {"limit", 5.0}},
       "invalid args `limit` for command `consultar_tabela`: invalid type: floating point `5.0`, expected "
       "u64"},
      {"abrir_banco",
       {{"referencia", Json::array({"local", "local.arquivo", "/x.db", 0})}},
       "invalid args `referencia` for command `abrir_banco`: invalid length 4, expected struct DatabaseRef "
       "with 5 "
       "elements"},
      {"abrir_banco",
       {{"referencia", {{"deviceId", "local"}, {"path", "/x.db"}}}},
       "invalid args `referencia` for command `abrir_banco`: missing field `packageId`"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", "t"}, {"offset", 0}, {"limit", 1}, {"orderBy", {{"column", "a"}}}},
       "invalid args `orderBy` for command `consultar_tabela`: missing field `direction`"},
      {"varrer_aparelho",
       {{"deviceId", "emulator-5554"}, {"progresso", 3}},
       "invalid args `progresso` for command `varrer_aparelho`: invalid type: expected a channel handle "
       "{\"__cvl_canal\": <number>}"},
      {"abrir_arquivo", Json::object(),
       "invalid args `caminho` for command `abrir_arquivo`: command abrir_arquivo missing required key "
       "caminho"},
  };
  std::vector<Json> chamadas;
  // All cases run in one batch with the id set to the case index, so each answer finds its
  // expected text by id.
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    chamadas.push_back(chamada(i, casos[i].cmd, casos[i].args));
  }
  auto linhas = rodar(chamadas);
  ASSERT_EQ(linhas.size(), std::size(casos));
  for (const auto& l : linhas) {
    // The parsed id is the index of the case whose text this answer must equal.
    std::size_t i = Json::parse(l)["id"].get<std::size_t>();
    EXPECT_EQ(l, Json({{"id", i}, {"err", casos[i].texto}}).dump()) << casos[i].cmd;
  }
}

// --- Local files -----------------------------------------------------------------------------------------

TEST_F(HarnessTest, OpensALocalFileAndPagesItsTableExactly) {
  // The listing gives each table's row count and columns. The untyped column of vazia is reported
  // as UNKNOWN, and the empty table has a count of 0.
  EXPECT_EQ(
      uma("abrir_arquivo", {{"caminho", banco_.string()}}),
      R"({"id":1,"ok":[{"name":"pessoas","rowCount":3,"columns":[{"name":"id","type":"INTEGER","primaryKey":true},)"
      R"({"name":"nome","type":"TEXT","primaryKey":false},{"name":"peso","type":"REAL","primaryKey":false},)"
      R"({"name":"foto","type":"BLOB","primaryKey":false}]},{"name":"vazia","rowCount":0,"columns":[)"
      R"({"name":"x","type":"UNKNOWN","primaryKey":false}]}]})");

  // Ordering by nome descending gives caio, bia, ana, and a limit of 2 keeps the first two. rowIds
  // follow the returned rows, and total counts all three rows whatever the limit.
  std::string pagina = uma("consultar_tabela", {{"referencia", ref_local(banco_)},
                                                {"tabela", "pessoas"},
                                                {"offset", 0},
                                                {"limit", 2},
                                                {"orderBy", {{"column", "nome"}, {"direction", "desc"}}}});
  Json p = Json::parse(pagina);
  // The elapsed time varies from run to run, so it is zeroed before the exact comparison.
  p["ok"]["elapsedMs"] = 0;
  EXPECT_EQ(
      p.dump(),
      R"({"id":1,"ok":{"columns":[{"name":"id","type":"INTEGER","primaryKey":true},)"
      R"({"name":"nome","type":"TEXT","primaryKey":false},{"name":"peso","type":"REAL","primaryKey":false},)"
      R"({"name":"foto","type":"BLOB","primaryKey":false}],"rows":[[3,"caio",null,null],[2,"bia",5.0,null]],)"
      R"("rowIds":[3,2],"total":3,"elapsedMs":0}})");
  // With the same order, offset 2 and limit 1 leave only ana. Her blob is reported as its byte
  // count, 2, not as its contents.
  pagina = uma("consultar_tabela", {{"referencia", ref_local(banco_)},
                                    {"tabela", "pessoas"},
                                    {"offset", 2},
                                    {"limit", 1},
                                    {"orderBy", {{"column", "nome"}, {"direction", "desc"}}}});
  EXPECT_NE(pagina.find(R"("rows":[[1,"ana",61.5,{"blobBytes":2}]],"rowIds":[1],"total":3)"),
            std::string::npos)
      << pagina;
}

TEST_F(HarnessTest, PageRequestsAreCheckedBeforeTheCopy) {
  const Json ref = ref_local(banco_);
  auto pedido = [&](Json limit, Json ordem) {
    Json args{{"referencia", ref}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", std::move(limit)}};
    if (!ordem.is_null()) args["orderBy"] = std::move(ordem);
    return sem_origem(uma("consultar_tabela", args));
  };
  // Both the direction and the limit are invalid here, and the direction is what gets reported,
  // with the bad value echoed back in details. The direction is therefore checked before the
  // limit, and the check is case-sensitive.
  EXPECT_EQ(pedido(0, {{"column", "nome"}, {"direction", "ASC"}}),
            R"({"id":1,"err":{"code":"invalid_argument","details":{"direction":"ASC"},"origem":"*"}})");
  // A limit of 0 is refused and 5001 exceeds the cap, while exactly 5000 is accepted.
  EXPECT_EQ(
      pedido(0, nullptr),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"limite de pagina zero"},"origem":"*"}})");
  EXPECT_EQ(
      pedido(5001, nullptr),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"limite acima de 5000"},"origem":"*"}})");
  EXPECT_NE(pedido(5000, nullptr).find(R"("total":3)"), std::string::npos);
  // A null order is no order, like an absent one.
  Json args{{"referencia", ref}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 5}, {"orderBy", nullptr}};
  EXPECT_NE(uma("consultar_tabela", args).find(R"("rowIds":[1,2,3])"), std::string::npos);
  // An offset far past the end (even past the largest signed value) is an empty page with the full total.
  args["offset"] = 18446744073709551615ULL;
  EXPECT_NE(uma("consultar_tabela", args).find(R"("rows":[],"rowIds":[],"total":3)"), std::string::npos);
  // An unknown table is reported under the sql code, carrying SQLite's own message.
  args["tabela"] = "nope";
  args["offset"] = 0;
  EXPECT_EQ(sem_origem(uma("consultar_tabela", args)),
            R"({"id":1,"err":{"code":"sql","details":{"message":"no such table: nope"},"origem":"*"}})");
}

TEST_F(HarnessTest, QueriesTakeTheReadOrTheWritePath) {
  const Json ref = ref_local(banco_);
  // Sends an executar_consulta call with offset 0 and returns the answer with its origin masked.
  auto consulta = [&](std::string texto, Json limit) {
    return sem_origem(
        uma("executar_consulta",
            {{"referencia", ref}, {"sql", std::move(texto)}, {"offset", 0}, {"limit", std::move(limit)}}));
  };
  // A free query returns its rows without row ids. Its total, 3, counts every row although only 2
  // are returned.
  Json leitura = Json::parse(consulta("select nome from pessoas order by id", 2));
  EXPECT_EQ(leitura["ok"]["rows"].dump(), R"([["ana"],["bia"]])");
  EXPECT_EQ(leitura["ok"]["rowIds"].dump(), "[]");
  EXPECT_EQ(leitura["ok"]["total"], 3);
  // Text that is only whitespace counts as an empty statement.
  EXPECT_EQ(
      consulta("   ", 10),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"instrucao SQL vazia"},"origem":"*"}})");
  // For a read, a limit of 0 is refused, just as for table pages.
  EXPECT_EQ(
      consulta("SELECT 1", 0),
      R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"limite de pagina zero"},"origem":"*"}})");
  // The write path ignores offset and limit, and the change is in the file when the answer arrives.
  EXPECT_EQ(consulta("UPDATE pessoas SET peso = 70", 0),
            R"({"id":1,"ok":{"columns":[],"rows":[],"rowIds":[],"total":3,"elapsedMs":0}})");
  // peso has REAL affinity, so the integer 70 is stored as a real and reads back as "70.0".
  EXPECT_EQ(valores(banco_, "SELECT peso FROM pessoas"), (std::vector<std::string>{"70.0", "70.0", "70.0"}));
  // A write naming a table that does not exist fails under the sql code, like a bad read.
  EXPECT_EQ(sem_origem(consulta("UPDATE nada SET x = 1", 0)).rfind(R"({"id":1,"err":{"code":"sql")", 0), 0u);
}

TEST_F(HarnessTest, CellWritesReachTheFileAndRefusedValuesChangeNothing) {
  const Json ref = ref_local(banco_);
  auto escrever = [&](std::string coluna, Json valor) {
    return sem_origem(uma("escrever_celula", {{"referencia", ref},
                                              {"tabela", "pessoas"},
                                              {"rowId", 2},
                                              {"coluna", std::move(coluna)},
                                              {"valor", std::move(valor)}}));
  };
  // A string goes into the TEXT column, and 5.0 stays a real, as the typeof check below confirms.
  EXPECT_EQ(escrever("nome", "beatriz"), R"({"id":1,"ok":null})");
  EXPECT_EQ(escrever("peso", 5.0), R"({"id":1,"ok":null})");
  EXPECT_EQ(valores(banco_, "SELECT nome || '|' || typeof(peso) FROM pessoas WHERE id = 2"),
            std::vector<std::string>{"beatriz|real"});
  // A blob placeholder cannot be written back, and an int64 whose text is not a number is refused.
  // That object passes argument parsing, unlike {"int64": 7} in the argument test, and is refused
  // later as invalid_argument.
  EXPECT_EQ(escrever("foto", {{"blobBytes", 3}}).rfind(R"({"id":1,"err":{"code":"invalid_argument")", 0), 0u);
  EXPECT_EQ(escrever("peso", {{"int64", "12abc"}}).rfind(R"({"id":1,"err":{"code":"invalid_argument")", 0),
            0u);
  // After the two refused writes, foto is still NULL and peso still holds 5.0.
  EXPECT_EQ(valores(banco_, "SELECT quote(foto) || '|' || peso FROM pessoas WHERE id = 2"),
            std::vector<std::string>{"NULL|5.0"});
  // A rowId that matches no row is answered with database_not_found.
  EXPECT_EQ(sem_origem(uma("escrever_celula", {{"referencia", ref},
                                               {"tabela", "pessoas"},
                                               {"rowId", 99},
                                               {"coluna", "nome"},
                                               {"valor", "x"}}))
                .rfind(R"({"id":1,"err":{"code":"database_not_found")", 0),
            0u);
}

TEST_F(HarnessTest, APathThatIsNotAnExistingFileIsNotFound) {
  // Tries a missing file, an empty path, a folder and a path with an embedded NUL. Each one gets
  // database_not_found, with the path echoed through Json so the NUL appears escaped.
  for (const std::string& caminho : {(raiz_ / "nao-existe.db").string(), std::string(), raiz_.string(),
                                     banco_.string() + std::string(1, '\0') + "x"}) {
    EXPECT_EQ(sem_origem(uma("abrir_arquivo", {{"caminho", caminho}})),
              fmt::format(
                  R"({{"id":1,"err":{{"code":"database_not_found","details":{{"path":{}}},"origem":"*"}}}})",
                  Json(caminho).dump()));
  }
}

// Twenty writes to twenty different rows of one file are sent together. Each must succeed, and
// afterwards each row must hold its own value, so no write may overwrite another's copy.
TEST_F(HarnessTest, TwentyConcurrentCellWritesOnOneFileAreAllKept) {
  std::string linhas;
  for (int i = 0; i < 20; ++i)
    linhas += fmt::format("INSERT INTO vazia VALUES ({});", i);
  // Recreating the table resets its rowids, so the 20 rows get rowids 1 to 20 and rowId i
  // addresses the i-th row.
  sql(banco_, "DROP TABLE vazia; CREATE TABLE vazia (x); " + linhas);
  std::vector<Json> chamadas;
  for (int i = 1; i <= 20; ++i) {
    chamadas.push_back(chamada(i, "escrever_celula",
                               {{"referencia", ref_local(banco_)},
                                {"tabela", "vazia"},
                                {"rowId", i},
                                {"coluna", "x"},
                                {"valor", fmt::format("escrita {}", i)}}));
  }
  auto respostas = rodar(chamadas);
  ASSERT_EQ(respostas.size(), 20u);
  for (const auto& r : respostas)
    EXPECT_NE(r.find(R"("ok":null)"), std::string::npos) << r;
  // Row i-1 of the result, in rowid order, must hold the text sent with rowId i.
  auto gravados = valores(banco_, "SELECT x FROM vazia ORDER BY rowid");
  ASSERT_EQ(gravados.size(), 20u);
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(gravados[i - 1], fmt::format("escrita {}", i));
}

TEST_F(HarnessTest, AWriteBesideAnotherProcessInWalModeLosesNeitherChange) {
  // A second connection, like another program holding the file open.
  sqlite3* outro = nullptr;
  ASSERT_EQ(sqlite3_open(banco_.c_str(), &outro), SQLITE_OK);
  auto exec = [&](const char* texto) {
    ASSERT_EQ(sqlite3_exec(outro, texto, nullptr, nullptr, nullptr), SQLITE_OK);
  };
  // Turns on WAL and disables automatic checkpoints, so this insert stays only in the -wal file
  // and not in the main file.
  exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO vazia VALUES ('antes');");
  ASSERT_GT(fs::file_size(banco_.string() + "-wal"), 0u);  // the other side's change sits in its log

  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_local(banco_)},
                                    {"tabela", "pessoas"},
                                    {"rowId", 1},
                                    {"coluna", "nome"},
                                    {"valor", "alterada"}}),
            R"({"id":1,"ok":null})");
  // The other side writes again after the backend's write-back while still holding its connection
  // open. Both of its rows and the backend's change must survive.
  exec("INSERT INTO vazia VALUES ('depois');");
  sqlite3_close(outro);

  EXPECT_EQ(valores(banco_, "SELECT nome FROM pessoas WHERE id = 1"), std::vector<std::string>{"alterada"});
  EXPECT_EQ(valores(banco_, "SELECT x FROM vazia ORDER BY rowid"),
            (std::vector<std::string>{"antes", "depois"}));
  // integrity_check returns the single row "ok" when the file is sound.
  EXPECT_EQ(valores(banco_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(HarnessTest, AWriteBackKeepsALinkALinkAndTheFilesMode) {
  // The 0600 mode is set on the target so the check below can tell whether the write-back
  // preserved it.
  fs::permissions(banco_, fs::perms(0600));
  fs::path link = raiz_ / "atalho.db";
  fs::create_symlink(banco_, link);
  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_local(link)},
                                    {"tabela", "pessoas"},
                                    {"rowId", 3},
                                    {"coluna", "nome"},
                                    {"valor", "pelo atalho"}}),
            R"({"id":1,"ok":null})");
  // symlink_status looks at the link itself, so this checks that the link was not replaced by a
  // regular file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  // Masking with perms::all compares only the permission bits.
  EXPECT_EQ(fs::status(banco_).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(valores(banco_, "SELECT nome FROM pessoas WHERE id = 3"),
            std::vector<std::string>{"pelo atalho"});
}

TEST_F(HarnessTest, AFileTheUserMayNotWriteIsRefusedAndLeftUnchanged) {
  // As root every permission check passes; the case runs as an unprivileged user.
  std::vector<std::string> prefixo;
  // Under root, the backend is started through setpriv as an unprivileged user. The cache folder's
  // owner is changed first, because working copies are written there.
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    prefixo = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    ASSERT_EQ(chown((raiz_ / "cache").c_str(), 65534, 65534), 0);
  }
  // 0644 leaves write permission to the file's owner only.
  fs::permissions(banco_, fs::perms(0644));
  const auto antes = valores(banco_, "SELECT nome FROM pessoas ORDER BY id");
  // A file anyone may write, in a folder nobody but its owner may write: no journal can be made beside it.
  fs::path trancado = raiz_ / "trancada" / "aberto.db";
  fs::create_directories(trancado.parent_path());
  sql(trancado, kEsquema);
  fs::permissions(trancado, fs::perms(0666));
  fs::permissions(trancado.parent_path(), fs::perms(0555));
  Harness h(ambiente(), prefixo);
  // This call is sent first, with id 3; its answer is only checked by prefix, because its message
  // is not fixed.
  h.enviar(3, "escrever_celula",
           {{"referencia", ref_local(trancado)},
            {"tabela", "pessoas"},
            {"rowId", 1},
            {"coluna", "nome"},
            {"valor", "x"}});
  h.enviar(1, "escrever_celula",
           {{"referencia", ref_local(banco_)},
            {"tabela", "pessoas"},
            {"rowId", 1},
            {"coluna", "nome"},
            {"valor", "x"}});
  h.enviar(2, "executar_consulta",
           {{"referencia", ref_local(banco_)}, {"sql", "DELETE FROM pessoas"}, {"offset", 0}, {"limit", 1}});
  std::map<int, std::string> por_id;
  for (const auto& l : h.encerrar())
    por_id[Json::parse(l)["id"].get<int>()] = sem_origem(l);
  ASSERT_EQ(por_id.size(), 3u);
  for (int id : {1, 2}) {
    // Both the cell write and the DELETE get the same permission_denied answer carrying the OS
    // error text.
    EXPECT_EQ(por_id[id],
              fmt::format(R"x({{"id":{},"err":{{"code":"permission_denied","details":{{"message":)x"
                          R"x("Permission denied (os error 13)"}},"origem":"*"}}}})x",
                          id));
  }
  EXPECT_EQ(por_id[3].rfind(R"({"id":3,"err":{"code":"permission_denied","details":{"message":)", 0), 0u)
      << por_id[3];
  // Both files still hold the rows they had before. The locked file was built from the same
  // script, so it matches the same list.
  EXPECT_EQ(valores(banco_, "SELECT nome FROM pessoas ORDER BY id"), antes);
  EXPECT_EQ(valores(trancado, "SELECT nome FROM pessoas ORDER BY id"), antes);
  // Restores write permission on the folder so TearDown can delete its contents.
  fs::permissions(trancado.parent_path(), fs::perms(0755));
}

// --- Devices ---------------------------------------------------------------------------------------------

class AparelhoTest : public HarnessTest {
 protected:
  // Builds the fake device tree. devices lists one ready device and one unauthorized one. packages
  // lists two debuggable apps and one system app. The notas app holds two databases, in databases
  // and in files, and the fotos app holds one; all are copies of the test database.
  void SetUp() override {
    HarnessTest::SetUp();
    escrever(raiz_ / "adb" / "devices",
             "emulator-5554 device product:sdk model:Pixel_7 device:emu64 transport_id:1\n"
             "R58M123 unauthorized usb:1-1 transport_id:2\n");
    fs::path dev = raiz_ / "adb" / "emulator-5554";
    escrever(dev / "packages",
             "com.exemplo.notas debuggable\ncom.exemplo.fotos debuggable\ncom.android.x system\n");
    fs::create_directories(dev / "data" / "local" / "tmp");
    notas_ = dev / "data" / "data" / "com.exemplo.notas" / "databases" / "notas.db";
    fs::create_directories(notas_.parent_path());
    fs::copy_file(banco_, notas_);
    fs::create_directories(dev / "data" / "data" / "com.exemplo.notas" / "files");
    fs::copy_file(banco_, dev / "data" / "data" / "com.exemplo.notas" / "files" / "b.db");
    fs::path fotos = dev / "data" / "data" / "com.exemplo.fotos" / "databases" / "c.db";
    fs::create_directories(fotos.parent_path());
    fs::copy_file(banco_, fotos);
  }

  // The temporary ofstream flushes and closes when the statement ends, so the file is complete on
  // return.
  static void escrever(const fs::path& arquivo, const std::string& texto) {
    fs::create_directories(arquivo.parent_path());
    std::ofstream(arquivo) << texto;
  }

  // Calls of the fake adb so far that pulled bytes off the device.
  int puxadas() const {
    std::ifstream log(raiz_ / "adb" / "log");
    std::string tudo((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    int n = 0;
    for (std::size_t p = tudo.find(std::string("exec-out\0", 9)); p != std::string::npos;
         p = tudo.find(std::string("exec-out\0", 9), p + 1)) {
      ++n;
    }
    return n;
  }
  // The log's size in bytes. A missing log reads as empty, so 0 means no adb call was logged.
  std::size_t chamadas_do_adb() const {
    std::ifstream log(raiz_ / "adb" / "log");
    std::string tudo((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return tudo.size();
  }

  // The path is relative to the app's folder, and sizeBytes is the real size of the device file.
  Json ref_notas() const {
    return Json{{"deviceId", "emulator-5554"},
                {"packageId", "com.exemplo.notas"},
                {"path", "databases/notas.db"},
                {"sizeBytes", fs::file_size(notas_)},
                {"sidecars", Json::array()}};
  }

  fs::path notas_;
};

// model and brand come from the line's model: and device: fields. The unauthorized device has
// neither, so its model falls back to its id and its brand is empty. With no devices file the list
// is empty.
TEST_F(AparelhoTest, ListsDevicesExactly) {
  EXPECT_EQ(uma("listar_aparelhos", Json::object()),
            R"({"id":1,"ok":[{"id":"emulator-5554","model":"Pixel_7","brand":"emu64","state":"device",)"
            R"("platform":"android"},{"id":"R58M123","model":"R58M123","brand":"","state":"unauthorized",)"
            R"("platform":"android"}]})");
  fs::remove(raiz_ / "adb" / "devices");
  EXPECT_EQ(uma("listar_aparelhos", Json::object()), R"({"id":1,"ok":[]})");
}

TEST_F(AparelhoTest, AScanSendsItsProgressInOrderBeforeItsAnswer) {
  // The spaces around the device id are trimmed. Progress goes to channel 4, given as a channel
  // handle.
  auto linhas = rodar({chamada("v", "varrer_aparelho",
                               {{"deviceId", "  emulator-5554 "}, {"progresso", {{"__cvl_canal", 4}}}})});
  ASSERT_EQ(linhas.size(), 5u);
  // The first message reports three databases found, and its indice is 0.
  EXPECT_EQ(linhas[0], R"({"canal":4,"indice":0,"msg":{"kind":"starting","databases":3}})");
  // Three progress messages follow; both indice and index count 1 to 3 against a total of 3.
  for (int i = 1; i <= 3; ++i) {
    Json m = Json::parse(linhas[i]);
    EXPECT_EQ(m["indice"], i);
    EXPECT_EQ(m["msg"]["kind"], "package");
    EXPECT_EQ(m["msg"]["index"], i);
    EXPECT_EQ(m["msg"]["total"], 3);
  }
  Json resposta = Json::parse(linhas[4]);
  ASSERT_TRUE(resposta.contains("ok")) << linhas[4];
  // Within an app the database order follows the device's find order, so names are sorted, and
  // then the groups themselves are sorted, before the comparison.
  std::vector<std::string> grupos;
  for (const auto& app : resposta["ok"]) {
    // Within an application the databases come in the device's find order.
    std::vector<std::string> nomes;
    for (const auto& b : app["databases"]) {
      nomes.push_back(b["name"].get<std::string>());
      std::string caminho = b["ref"]["path"].get<std::string>();
      EXPECT_EQ(b.dump(), fmt::format(R"({{"ref":{{"deviceId":"emulator-5554","packageId":{},"path":{},)"
                                      R"("sizeBytes":{},"sidecars":[]}},"name":{}}})",
                                      app["packageId"].dump(), Json(caminho).dump(), fs::file_size(banco_),
                                      Json(nomes.back()).dump()));
    }
    std::sort(nomes.begin(), nomes.end());
    std::string g = app["packageId"].get<std::string>() + ":";
    for (const auto& n : nomes)
      g += n + ",";
    grupos.push_back(g);
  }
  // Only two groups appear; the system package does not.
  EXPECT_EQ(grupos.size(), 2u);
  std::sort(grupos.begin(), grupos.end());
  EXPECT_EQ(grupos,
            (std::vector<std::string>{"com.exemplo.fotos:c.db,", "com.exemplo.notas:b.db,notas.db,"}));

  // A blank id is refused before any progress message is sent.
  auto vazio =
      rodar({chamada(2, "varrer_aparelho", {{"deviceId", "   "}, {"progresso", {{"__cvl_canal", 1}}}})});
  ASSERT_EQ(vazio.size(), 1u);  // no message
  EXPECT_EQ(sem_origem(vazio[0]), R"({"id":2,"err":{"code":"invalid_argument","details":{"message":)"
                                  R"("identificador de aparelho vazio"},"origem":"*"}})");
}

TEST_F(AparelhoTest, ADeviceCopyIsPulledOnceAndAgainOnlyWhenTheDeviceChanged) {
  // One harness stays open across the calls, so the working copy made by the first call is
  // available to the later ones. resposta waits for the answer with the given id.
  Harness h(ambiente());
  auto abrir = [&](int id) {
    h.enviar(id, "consultar_tabela",
             {{"referencia", ref_notas()}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 50}});
    return h.resposta(id);
  };
  ASSERT_NE(abrir(1).find(R"("total":3)"), std::string::npos);
  int depois_da_primeira = puxadas();
  EXPECT_GT(depois_da_primeira, 0);
  ASSERT_NE(abrir(2).find(R"("total":3)"), std::string::npos);
  // The second open pulls nothing new.
  EXPECT_EQ(puxadas(), depois_da_primeira);

  // The app changes its database, possibly within the same second; the file grows, so its state differs.
  sql(notas_,
      "INSERT INTO pessoas (nome) VALUES ('nova'); INSERT INTO pessoas (nome) SELECT nome FROM pessoas;"
      "CREATE TABLE anexos (b); INSERT INTO anexos VALUES (randomblob(20000));");
  std::string terceira = abrir(3);
  EXPECT_NE(terceira.find(R"("total":8)"), std::string::npos) << terceira;
  EXPECT_GT(puxadas(), depois_da_primeira);
  h.encerrar();
}

TEST_F(AparelhoTest, ACellWriteGoesBackToTheDevice) {
  // The cell write must reach the file in the device tree, not just the working copy.
  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_notas()},
                                    {"tabela", "pessoas"},
                                    {"rowId", 2},
                                    {"coluna", "nome"},
                                    {"valor", "no aparelho"}}),
            R"({"id":1,"ok":null})");
  EXPECT_EQ(valores(notas_, "SELECT nome FROM pessoas WHERE id = 2"),
            std::vector<std::string>{"no aparelho"});
}

TEST_F(AparelhoTest, AScanThatFindsNothingSaysSoAndAnswersAnEmptyList) {
  // Removing every app's data leaves no databases to find.
  fs::remove_all(raiz_ / "adb" / "emulator-5554" / "data" / "data");
  auto linhas = rodar(
      {chamada(1, "varrer_aparelho", {{"deviceId", "emulator-5554"}, {"progresso", {{"__cvl_canal", 9}}}})});
  // Only the starting message, with 0 databases, comes before an empty list; no package messages
  // are sent.
  EXPECT_EQ(linhas,
            (std::vector<std::string>{R"({"canal":9,"indice":0,"msg":{"kind":"starting","databases":0}})",
                                      R"({"id":1,"ok":[]})"}));
}

TEST_F(AparelhoTest, AWriteStatementGoesBackToTheDeviceBeforeTheAnswer) {
  // The DELETE removes 2 of the 3 rows, so total is 2. The device file is read right after the
  // answer, so the push must have happened first.
  EXPECT_EQ(uma("executar_consulta", {{"referencia", ref_notas()},
                                      {"sql", "DELETE FROM pessoas WHERE id > 1"},
                                      {"offset", 0},
                                      {"limit", 0}}),
            R"({"id":1,"ok":{"columns":[],"rows":[],"rowIds":[],"total":2,"elapsedMs":0}})");
  EXPECT_EQ(valores(notas_, "SELECT count(*) FROM pessoas"), std::vector<std::string>{"1"});
  EXPECT_EQ(valores(notas_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(AparelhoTest, AWriteThatFailedPartWayLeavesNothingOfItToShowOrToPushLater) {
  Harness h(ambiente());
  auto consulta = [&](int id, const char* texto) {
    h.enviar(id, "executar_consulta",
             {{"referencia", ref_notas()}, {"sql", texto}, {"offset", 0}, {"limit", 50}});
    return h.resposta(id);
  };
  // The first statement runs in the working copy before the second one fails.
  std::string falha =
      consulta(1, "INSERT INTO pessoas (id, nome) VALUES (90, 'meia'); INSERT INTO pessoas (id) VALUES (1)");
  ASSERT_NE(falha.find(R"("err":{"code":"sql")"), std::string::npos) << falha;
  // Row 90 is gone from the working copy, so the half-done batch was undone.
  EXPECT_NE(consulta(2, "SELECT count(*) FROM pessoas WHERE id = 90").find(R"("rows":[[0]])"),
            std::string::npos);
  // The later update changes one row, and encerrar lets its push finish. The device then has that
  // change and nothing of the failed batch.
  ASSERT_NE(consulta(3, "UPDATE pessoas SET nome = 'depois' WHERE id = 2").find(R"("total":1)"),
            std::string::npos);
  h.encerrar();
  EXPECT_EQ(valores(notas_, "SELECT count(*) FROM pessoas WHERE id = 90"), std::vector<std::string>{"0"});
  EXPECT_EQ(valores(notas_, "SELECT nome FROM pessoas WHERE id = 2"), std::vector<std::string>{"depois"});
}

TEST_F(AparelhoTest, ABadReferenceIsRefusedBeforeAnyAdbCall) {
  struct Caso {
    const char* campo;
    const char* chave;
    Json valor;
  };
  // Each case breaks one field of an otherwise valid reference: path traversal, a slash in the
  // device id, shell text in the package, an empty path, or a sidecar that does not belong to this
  // database.
  const Caso casos[] = {
      {"deviceId", "deviceId", ".."},
      {"deviceId", "deviceId", "a/b"},
      {"packageId", "packageId", "com.exemplo.notas; rm -rf /"},
      {"path", "path", ".."},
      {"path", "path", ""},
      {"sidecars", "sidecars", Json::array({"databases/outro.db-wal"})},
  };
  for (const auto& c : casos) {
    Json ref = ref_notas();
    ref[c.chave] = c.valor;
    // The answer must be invalid_argument and name the bad field under details.campo.
    std::string l = sem_origem(uma("abrir_banco", {{"referencia", ref}}));
    Json j = Json::parse(l);
    EXPECT_EQ(j["err"]["code"], "invalid_argument") << l;
    EXPECT_EQ(j["err"]["details"]["campo"], c.campo) << l;
  }
  // After all six cases the fake adb's log is still empty.
  EXPECT_EQ(chamadas_do_adb(), 0u);
}

}  // namespace
