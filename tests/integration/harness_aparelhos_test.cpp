// Devices through cvl-harness and the fake adb: listing, scanning, the working copy pulled off a device and
// the writes that go back to it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base_do_harness.hpp"

namespace cvl::teste {
namespace {

// Builds on the harness fixture a fake adb device tree with one connected emulator, two apps
// holding three copies of the base database, and helpers that read the fake adb's log or build a
// reference to the notes database.
class AparelhoTest : public HarnessTest {
 protected:
  void SetUp() override {
    HarnessTest::SetUp();
    // Two devices: the first reports product, model and device fields; the second is unauthorized
    // and has only a usb field, which the listing test expects to appear with its id as model and
    // an empty brand.
    escrever(raiz_ / "adb" / "devices",
             "emulator-5554 device product:sdk model:Pixel_7 device:emu64 transport_id:1\n"
             "R58M123 unauthorized usb:1-1 transport_id:2\n");
    fs::path dev = raiz_ / "adb" / "emulator-5554";
    // Three packages, each with a flag word; only the two com.exemplo packages get data folders
    // below, so only they can show up in a scan.
    escrever(dev / "packages",
             "com.exemplo.notas debuggable\ncom.exemplo.fotos debuggable\ncom.android.x system\n");
    // Gives the device tree a /data/local/tmp folder, the folder the failure pattern push
    // /data/local/tmp/cvl_* in a later test matches.
    fs::create_directories(dev / "data" / "local" / "tmp");
    notas_ = dev / "data" / "data" / "com.exemplo.notas" / "databases" / "notas.db";
    fs::create_directories(notas_.parent_path());
    // notas.db, b.db and c.db are all byte copies of the base database, so each holds the three
    // seeded rows and has the size of banco_, which the scan test relies on when it checks every
    // sizeBytes against fs::file_size(banco_).
    fs::copy_file(banco_, notas_);
    fs::create_directories(dev / "data" / "data" / "com.exemplo.notas" / "files");
    // A database outside the databases folder; the scan is expected to find it too, under
    // com.exemplo.notas.
    fs::copy_file(banco_, dev / "data" / "data" / "com.exemplo.notas" / "files" / "b.db");
    fs::path fotos = dev / "data" / "data" / "com.exemplo.fotos" / "databases" / "c.db";
    fs::create_directories(fotos.parent_path());
    fs::copy_file(banco_, fotos);
  }

  // Creates missing parent folders first, so hook, device and failure files can be written
  // anywhere under the test folder.
  static void escrever(const fs::path& arquivo, const std::string& texto) {
    fs::create_directories(arquivo.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line runs.
    std::ofstream(arquivo) << texto;
  }

  // Calls of the fake adb so far that pulled bytes off the device.
  int puxadas() const {
    // A missing log opens as a failed stream, which reads as an empty string and counts zero.
    std::ifstream log(raiz_ / "adb" / "log");
    std::string tudo((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    int n = 0;
    // The needle is built with an explicit length of 9 so the NUL after exec-out is kept; a
    // std::string made from the bare literal would stop at the NUL and also match exec-out
    // followed by anything else.
    for (std::size_t p = tudo.find(std::string("exec-out\0", 9)); p != std::string::npos;
         p = tudo.find(std::string("exec-out\0", 9), p + 1)) {
      ++n;
    }
    return n;
  }
  // Returns the log's size in bytes, not a count of calls; only a comparison with zero is
  // meaningful, zero meaning the fake adb logged nothing.
  std::size_t chamadas_do_adb() const {
    std::ifstream log(raiz_ / "adb" / "log");
    std::string tudo((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return tudo.size();
  }

  // sizeBytes is read from the device file at each call, so a reference built after the file
  // changed carries the new size.
  Json ref_notas() const {
    return Json{{"deviceId", "emulator-5554"},
                {"packageId", "com.exemplo.notas"},
                {"path", "databases/notas.db"},
                {"sizeBytes", fs::file_size(notas_)},
                {"sidecars", Json::array()}};
  }

  fs::path notas_;
};

// The whole answer is compared as text, so key order and field values, such as brand taken from
// the device: field, are part of what is checked.
TEST_F(AparelhoTest, ListsDevicesExactly) {
  EXPECT_EQ(uma("listar_aparelhos", Json::object()),
            R"({"id":1,"ok":[{"id":"emulator-5554","model":"Pixel_7","brand":"emu64","state":"device",)"
            R"("platform":"android"},{"id":"R58M123","model":"R58M123","brand":"","state":"unauthorized",)"
            R"("platform":"android"}]})");
  // With no devices file the listing is an empty array, not an error.
  fs::remove(raiz_ / "adb" / "devices");
  EXPECT_EQ(uma("listar_aparelhos", Json::object()), R"({"id":1,"ok":[]})");
}

// deviceId carries leading and trailing spaces and is still accepted, while an all-space id is
// refused below, so the id is trimmed before it is checked for emptiness.
TEST_F(AparelhoTest, AScanSendsItsProgressInOrderBeforeItsAnswer) {
  auto linhas = rodar({chamada("v", "varrer_aparelho",
                               {{"deviceId", "  emulator-5554 "}, {"progresso", {{"__cvl_canal", 4}}}})});
  // Five lines: a starting message, three progress messages on channel 4, then the answer to call
  // "v".
  ASSERT_EQ(linhas.size(), 5u);
  EXPECT_EQ(linhas[0], R"({"canal":4,"indice":0,"msg":{"kind":"starting","databases":3}})");
  // Each progress message has an envelope indice equal to msg.index, counting 1 to 3 with total 3,
  // matching the three databases the starting message announces.
  for (int i = 1; i <= 3; ++i) {
    Json m = Json::parse(linhas[i]);
    EXPECT_EQ(m["indice"], i);
    EXPECT_EQ(m["msg"]["kind"], "package");
    EXPECT_EQ(m["msg"]["index"], i);
    EXPECT_EQ(m["msg"]["total"], 3);
  }
  Json resposta = Json::parse(linhas[4]);
  ASSERT_TRUE(resposta.contains("ok")) << linhas[4];
  std::vector<std::string> grupos;
  for (const auto& app : resposta["ok"]) {
    // Within an application the databases come in the device's find order.
    std::vector<std::string> nomes;
    for (const auto& b : app["databases"]) {
      nomes.push_back(b["name"].get<std::string>());
      std::string caminho = b["ref"]["path"].get<std::string>();
      // Compares the entry's JSON text exactly, so the key order ref then name, and the key order
      // inside ref, are checked; dump() quotes the strings inserted into the format.
      EXPECT_EQ(b.dump(), fmt::format(R"({{"ref":{{"deviceId":"emulator-5554","packageId":{},"path":{},)"
                                      R"("sizeBytes":{},"sidecars":[]}},"name":{}}})",
                                      app["packageId"].dump(), Json(caminho).dump(), fs::file_size(banco_),
                                      Json(nomes.back()).dump()));
    }
    // Names are sorted so the check holds whatever order find gives; the application order is also
    // free, hence the sort of grupos.
    std::sort(nomes.begin(), nomes.end());
    std::string g = app["packageId"].get<std::string>() + ":";
    for (const auto& n : nomes)
      g += n + ",";
    grupos.push_back(g);
  }
  EXPECT_EQ(grupos.size(), 2u);
  std::sort(grupos.begin(), grupos.end());
  // b.db under files is listed beside notas.db, so the scan is not limited to the databases
  // folder.
  EXPECT_EQ(grupos,
            (std::vector<std::string>{"com.exemplo.fotos:c.db,", "com.exemplo.notas:b.db,notas.db,"}));

  auto vazio =
      rodar({chamada(2, "varrer_aparelho", {{"deviceId", "   "}, {"progresso", {{"__cvl_canal", 1}}}})});
  // An invalid id is refused before any progress message is sent on channel 1.
  ASSERT_EQ(vazio.size(), 1u);  // no message
  EXPECT_EQ(sem_origem(vazio[0]), R"({"id":2,"err":{"code":"invalid_argument","details":{"message":)"
                                  R"("identificador de aparelho vazio"},"origem":"*"}})");
}

// 200000 rows with a 1000-byte zeroblob each make roughly 200 MB on the device; the page's total
// is 3 seeded rows plus 200000, that is 200003.
TEST_F(AparelhoTest, OpeningALargeDeviceDatabaseCostsItsSizeOnDiskNotInMemory) {
  // 200 MB of rows on the device.
  executar_sql(notas_,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
               "INSERT INTO pessoas (nome, foto) SELECT 'p' || i, zeroblob(1000) FROM n");
  Harness h(ambiente());
  h.enviar(1, "consultar_tabela",
           {{"referencia", ref_notas()}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 50}});
  const std::string pagina = h.resposta(1);
  ASSERT_NE(pagina.find(R"("total":200003)"), std::string::npos) << pagina.substr(0, 300);
  // The status file is read while the harness is still running, after it answered; VmHWM is the
  // peak resident set in kB, shifted left by 10 to get bytes, and the peak must stay below 100
  // MiB.
  std::ifstream status(fmt::format("/proc/{}/status", h.pid()));
  std::size_t pico = 0;
  for (std::string linha; std::getline(status, linha);) {
    if (linha.starts_with("VmHWM:")) pico = std::stoull(linha.substr(6)) << 10;
  }
  EXPECT_GT(pico, 0u);
  EXPECT_LT(pico, std::size_t{100} << 20);
}

// Counts pulls through the fake adb log: a second open with the device unchanged must not pull
// again, and an open after the device file changed must.
TEST_F(AparelhoTest, ADeviceCopyIsPulledOnceAndAgainOnlyWhenTheDeviceChanged) {
  Harness h(ambiente());
  auto abrir = [&](int id) {
    h.enviar(id, "consultar_tabela",
             {{"referencia", ref_notas()}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 50}});
    return h.resposta(id);
  };
  // The first open has to pull the file, so at least one exec-out call is logged.
  ASSERT_NE(abrir(1).find(R"("total":3)"), std::string::npos);
  int depois_da_primeira = puxadas();
  EXPECT_GT(depois_da_primeira, 0);
  ASSERT_NE(abrir(2).find(R"("total":3)"), std::string::npos);
  EXPECT_EQ(puxadas(), depois_da_primeira);

  // The app changes its database, possibly within the same second; the file grows, so its state differs.
  executar_sql(
      notas_,
      "INSERT INTO pessoas (nome) VALUES ('nova'); INSERT INTO pessoas (nome) SELECT nome FROM pessoas;"
      "CREATE TABLE anexos (b); INSERT INTO anexos VALUES (randomblob(20000));");
  // Total 8: the 3 seeded rows plus 'nova' make 4, and inserting every name again doubles that;
  // the 20000-byte blob table grows the file so its size differs even if its modification time
  // does not.
  std::string terceira = abrir(3);
  EXPECT_NE(terceira.find(R"("total":8)"), std::string::npos) << terceira;
  EXPECT_GT(puxadas(), depois_da_primeira);
  h.encerrar();
}

// Checked by reading the device's file directly, so the answer ok is only given once the device
// holds the new value.
TEST_F(AparelhoTest, ACellWriteGoesBackToTheDevice) {
  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_notas()},
                                    {"tabela", "pessoas"},
                                    {"rowId", 2},
                                    {"coluna", "nome"},
                                    {"valor", "no aparelho"}}),
            R"({"id":1,"ok":null})");
  EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas WHERE id = 2"),
            std::vector<std::string>{"no aparelho"});
}

// The app deleted the row the page showed and gave its rowid to a new record: the edit, pulled afresh, finds
// the value shown no longer there, writes nothing and pushes nothing.
TEST_F(AparelhoTest, ACellEditOfARowWhoseRowidTheAppGaveToAnotherRecordIsRefused) {
  // The page shows row 2 as bia with weight 5.0 and no photo; the edit below sends bia as the
  // value it last saw.
  const std::string pagina = uma(
      "consultar_tabela", {{"referencia", ref_notas()}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 10}});
  ASSERT_NE(pagina.find(R"([2,"bia",5.0,null])"), std::string::npos) << pagina;
  // Same rowid 2, different record: only the column value tells the edit that the row changed.
  executar_sql(notas_, "DELETE FROM pessoas WHERE id = 2; INSERT INTO pessoas VALUES (2, 'zoe', 7.0, NULL);");
  const std::string recusa = sem_origem(uma("escrever_celula", {{"referencia", ref_notas()},
                                                                {"tabela", "pessoas"},
                                                                {"rowId", 2},
                                                                {"coluna", "nome"},
                                                                {"valor", "beatriz"},
                                                                {"valorAnterior", "bia"}}));
  // rfind with position 0 only matches at the start, so this checks the answer begins with the
  // database_not_found error for call 1.
  EXPECT_EQ(recusa.rfind(R"({"id":1,"err":{"code":"database_not_found")", 0), 0u) << recusa;
  // The refused edit left the device untouched: row 2 is still zoe.
  EXPECT_EQ(linhas_sql(notas_, "SELECT id || '|' || nome FROM pessoas ORDER BY id"),
            (std::vector<std::string>{"1|ana", "2|zoe", "3|caio"}));
  // With the current value sent as valorAnterior the same edit is accepted.
  EXPECT_EQ(uma("escrever_celula", {{"referencia", ref_notas()},
                                    {"tabela", "pessoas"},
                                    {"rowId", 2},
                                    {"coluna", "nome"},
                                    {"valor", "zoe b"},
                                    {"valorAnterior", "zoe"}}),
            R"({"id":1,"ok":null})");
  EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas WHERE id = 2"), std::vector<std::string>{"zoe b"});
}

TEST_F(AparelhoTest, AnAppCommitBetweenThePullAndThePushIsNeverOverwritten) {
  // The app commits just before the working copy goes back.
  const fs::path gancho = raiz_ / "commit.sh";
  // The hook script updates row 3 on the device file, standing in for the app committing.
  escrever(gancho, "sqlite3 '" + notas_.string() + "' \"UPDATE pessoas SET nome = 'app' WHERE id = 3\"\n");
  // The before file pairs a script with a call pattern: commit.sh runs before every fake adb call
  // that matches *push*.
  escrever(raiz_ / "adb" / "before", gancho.string() + " *push*\n");
  Harness h(ambiente());
  const auto celula = [&](int id, const char* valor) {
    h.enviar(id, "escrever_celula",
             {{"referencia", ref_notas()},
              {"tabela", "pessoas"},
              {"rowId", 2},
              {"coluna", "nome"},
              {"valor", valor}});
    return sem_origem(h.resposta(id));
  };
  // The write is refused with database_locked because the device changed after the copy was
  // pulled; sem_origem replaces the source location so the record compares as text.
  EXPECT_EQ(celula(1, "bob"),
            R"({"id":1,"err":{"code":"database_locked","details":{"message":)"
            R"("o banco mudou no aparelho desde a copia; recarregue o banco"},"origem":"*"}})");
  // Neither the edit of row 2 nor any older copy reached the device; the app's row 3 stays 'app'.
  EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas ORDER BY id"),
            (std::vector<std::string>{"ana", "bia", "app"}));
  // The next edit starts from the device's own state and keeps the app's commit.
  fs::remove(raiz_ / "adb" / "before");
  // Same process, same reference: the second edit succeeds once the hook is gone and keeps the
  // app's commit, so the harness refetched rather than reusing the copy it had.
  EXPECT_EQ(celula(2, "bob"), R"({"id":2,"ok":null})");
  EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas ORDER BY id"),
            (std::vector<std::string>{"ana", "bob", "app"}));
  h.encerrar();
}

// The names of the table "pessoas" in row order, as the process `h` reads them (its call `id`).
std::vector<std::string> nomes_lidos(Harness& h, int id, const Json& ref) {
  // Ordering by id fixes the row order, so the returned names can be compared with a whole vector.
  h.enviar(id, "consultar_tabela",
           {{"referencia", ref},
            {"tabela", "pessoas"},
            {"offset", 0},
            {"limit", 50},
            {"orderBy", {{"column", "id"}, {"direction", "asc"}}}});
  const std::string linha = h.resposta(id);
  // A dead process answers with an empty line; parsing "{}" instead keeps Json::parse from
  // throwing.
  const Json r = Json::parse(linha.empty() ? "{}" : linha);
  std::vector<std::string> nomes;
  // On error the raw line is returned as the only element, so a failed EXPECT_EQ prints it.
  if (!r.contains("ok")) return {linha};
  for (const auto& row : r["ok"]["rows"])
    nomes.push_back(row[1].get<std::string>());
  return nomes;
}

TEST_F(AparelhoTest, AWriteThatNeverReachedTheDeviceIsNeitherShownNorPushedByAnotherProcessOnTheSameFolder) {
  // Two processes of the program (two windows) share one data folder. The first one's write changes the
  // shared working copy and never reaches the device; the other then reads and edits.
  const fs::path aparelho = raiz_ / "adb" / "emulator-5554";
  const fs::path ganchos = raiz_ / "adb" / "before";
  const fs::path matar = raiz_ / "matar.sh";
  // The process that starts this adb call dies with it, before anything reaches the device.
  escrever(matar, "kill -KILL \"$FAKE_ADB_CALLER\" \"$PPID\"\n");
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    // The setup for each case runs after both processes have read the database, so both start from
    // the same working copy.
    const char* sql;  // the first process's write, a cell edit when null
    bool morre;
  };
  // Four ways the first process's write can fail to reach the device: the app is running, the push
  // fails, a batch fails on a duplicate primary key 1 after its first statement, or the process
  // dies before the push.
  const Caso casos[] = {
      {"the app runs", [&] { escrever(aparelho / "processes", "4321 com.exemplo.notas\n"); }, nullptr, false},
      {"the push fails", [&] { escrever(aparelho / "failures", "push /data/local/tmp/cvl_*\n"); }, nullptr,
       false},
      {"a batch fails part way", [] {},
       "UPDATE pessoas SET nome = 'recusada' WHERE id = 2; INSERT INTO pessoas (id) VALUES (1)", false},
      {"the process is killed before the push", [&] { escrever(ganchos, matar.string() + " *push*\n"); },
       nullptr, true},
  };
  const std::vector<std::string> antes{"ana", "bia", "caio"};
  const std::vector<std::string> depois{"ana", "bia", "do outro"};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Each case starts with an empty cache and a fresh device file, so nothing from the previous
    // case is shared.
    fs::remove_all(raiz_ / "cache");
    fs::create_directories(raiz_ / "cache");
    fs::remove(notas_);
    fs::copy_file(banco_, notas_);
    Harness um(ambiente());
    Harness outro(ambiente());
    // Both processes read once, so each has opened the shared working copy before the first one
    // writes.
    EXPECT_EQ(nomes_lidos(um, 1, ref_notas()), antes);
    EXPECT_EQ(nomes_lidos(outro, 1, ref_notas()), antes);

    caso.preparar();
    if (caso.sql != nullptr) {
      um.enviar(2, "executar_consulta",
                {{"referencia", ref_notas()}, {"sql", caso.sql}, {"offset", 0}, {"limit", 0}});
    } else {
      um.enviar(2, "escrever_celula",
                {{"referencia", ref_notas()},
                 {"tabela", "pessoas"},
                 {"rowId", 2},
                 {"coluna", "nome"},
                 {"valor", "recusada"}});
    }
    const std::string recusada = um.resposta(2);
    if (caso.morre) {
      // A killed process gives no answer line, and the test expects terminar to return -1 for it.
      EXPECT_EQ(recusada, "");
      EXPECT_EQ(um.terminar(), -1);
    } else {
      EXPECT_NE(recusada.find(R"("err":)"), std::string::npos) << recusada;
    }
    // The conditions are cleared before the second process acts, so its own edit is free to reach
    // the device.
    fs::remove(aparelho / "processes");
    fs::remove(aparelho / "failures");
    fs::remove(ganchos);
    EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas ORDER BY id"), antes);

    // The second process must read the device's rows, not the first one's unpushed change to the
    // shared copy.
    EXPECT_EQ(nomes_lidos(outro, 2, ref_notas()), antes) << "a write that never reached the device shows";
    outro.enviar(3, "escrever_celula",
                 {{"referencia", ref_notas()},
                  {"tabela", "pessoas"},
                  {"rowId", 3},
                  {"coluna", "nome"},
                  {"valor", "do outro"}});
    EXPECT_EQ(outro.resposta(3), R"({"id":3,"ok":null})");
    EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas ORDER BY id"), depois);
    if (!caso.morre) {
      // The surviving first process sees the second one's edit, pulled from the device.
      EXPECT_EQ(nomes_lidos(um, 3, ref_notas()), depois);
      um.encerrar();
    }
    outro.encerrar();
  }
}

TEST_F(AparelhoTest, AProcessKilledWhileItRefreshesTheSharedCopyLeavesTheOtherNothingTorn) {
  // Rows 4 to 20000 are added, 19997 of them, so with the 3 seeded rows the total is exactly
  // 20000.
  constexpr int kLinhas = 20000;
  executar_sql(notas_,
               fmt::format("WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < {})"
                           " INSERT INTO pessoas (id, nome) SELECT i, 'pessoa ' || i FROM n;",
                           kLinhas));
  // From the pull on, the file the refreshing process writes stops at this size: writing the copy's main
  // file kills it (SIGXFSZ), part written.
  constexpr std::uintmax_t kLimite = 65536;
  // The device file has to be well over the limit so the refresh is cut while writing, not after
  // finishing.
  ASSERT_GT(fs::file_size(notas_), 4 * kLimite);
  const fs::path cortar = raiz_ / "cortar.sh";
  // prlimit sets the calling process's maximum file size to 64 KiB and disables core files, so the
  // process dies on the first write past the limit instead of leaving a core.
  escrever(cortar, fmt::format("prlimit --pid \"$FAKE_ADB_CALLER\" --fsize={} --core=0\n", kLimite));
  const fs::path ganchos = raiz_ / "adb" / "before";

  // Call ids for the first process grow by one each time.
  int id = 0;
  Harness um(ambiente());
  const auto total = [&](Harness& h, int chamada) {
    h.enviar(chamada, "consultar_tabela",
             {{"referencia", ref_notas()}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 1}});
    const std::string linha = h.resposta(chamada);
    const Json r = Json::parse(linha.empty() ? "{}" : linha);
    EXPECT_TRUE(r.contains("ok")) << linha;
    return r.contains("ok") ? r["ok"]["total"].get<int>() : -1;
  };
  // The first process pulls the full copy before the hook is installed.
  EXPECT_EQ(total(um, ++id), kLinhas);

  // The hook runs on exec-out calls, the pulls, so only a process that has to pull is cut.
  escrever(ganchos, cortar.string() + " *exec-out*\n");
  {
    // A new process has no copy of its own yet, so its open pulls and refreshes the shared copy
    // and is killed part way.
    Harness outro(ambiente());
    outro.enviar(1, "consultar_tabela",
                 {{"referencia", ref_notas()}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 1}});
    EXPECT_EQ(outro.resposta(1), "");
    EXPECT_EQ(outro.terminar(), -1) << "the refresh was not cut short";
  }
  // The hook is removed after the second process is destroyed at the end of its block.
  fs::remove(ganchos);

  // The first process still reads all 20000 rows after the killed refresh.
  EXPECT_EQ(total(um, ++id), kLinhas);
  um.enviar(++id, "escrever_celula",
            {{"referencia", ref_notas()},
             {"tabela", "pessoas"},
             {"rowId", 2},
             {"coluna", "nome"},
             {"valor", "b2"}});
  EXPECT_EQ(um.resposta(id), fmt::format(R"({{"id":{},"ok":null}})", id));
  um.encerrar();
  // After the first process's write was pushed, the device file still has every row and passes
  // SQLite's integrity check.
  EXPECT_EQ(linhas_sql(notas_, "SELECT count(*) FROM pessoas"), std::vector<std::string>{"20000"});
  EXPECT_EQ(linhas_sql(notas_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(AparelhoTest, AScanThatFindsNothingSaysSoAndAnswersAnEmptyList) {
  // Without the data folders no database file exists on the device.
  fs::remove_all(raiz_ / "adb" / "emulator-5554" / "data" / "data");
  auto linhas = rodar(
      {chamada(1, "varrer_aparelho", {{"deviceId", "emulator-5554"}, {"progresso", {{"__cvl_canal", 9}}}})});
  // Only the starting message, with 0 databases and no package messages, then an empty list.
  EXPECT_EQ(linhas,
            (std::vector<std::string>{R"({"canal":9,"indice":0,"msg":{"kind":"starting","databases":0}})",
                                      R"({"id":1,"ok":[]})"}));
}

TEST_F(AparelhoTest, AWriteStatementGoesBackToTheDeviceBeforeTheAnswer) {
  // total is the number of rows the DELETE removed, 2 of 3; with no result set, columns, rows and
  // rowIds are empty, and elapsedMs is expected to be 0 in the exact text.
  EXPECT_EQ(uma("executar_consulta", {{"referencia", ref_notas()},
                                      {"sql", "DELETE FROM pessoas WHERE id > 1"},
                                      {"offset", 0},
                                      {"limit", 0}}),
            R"({"id":1,"ok":{"columns":[],"rows":[],"rowIds":[],"total":2,"elapsedMs":0}})");
  EXPECT_EQ(linhas_sql(notas_, "SELECT count(*) FROM pessoas"), std::vector<std::string>{"1"});
  EXPECT_EQ(linhas_sql(notas_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(AparelhoTest, AWriteThatFailedPartWayLeavesNothingOfItToShowOrToPushLater) {
  Harness h(ambiente());
  // All calls go through one process, so later calls see that process's working copy.
  auto consulta = [&](int id, const char* texto) {
    h.enviar(id, "executar_consulta",
             {{"referencia", ref_notas()}, {"sql", texto}, {"offset", 0}, {"limit", 50}});
    return h.resposta(id);
  };
  // The first statement runs in the working copy before the second one fails.
  std::string falha =
      consulta(1, "INSERT INTO pessoas (id, nome) VALUES (90, 'meia'); INSERT INTO pessoas (id) VALUES (1)");
  // The second INSERT collides with primary key 1, so the batch answers with an sql error.
  ASSERT_NE(falha.find(R"("err":{"code":"sql")"), std::string::npos) << falha;
  // Row 90 from the batch's first statement is not visible afterwards.
  EXPECT_NE(consulta(2, "SELECT count(*) FROM pessoas WHERE id = 90").find(R"("rows":[[0]])"),
            std::string::npos);
  // A later write in the same process still succeeds and changes one row.
  ASSERT_NE(consulta(3, "UPDATE pessoas SET nome = 'depois' WHERE id = 2").find(R"("total":1)"),
            std::string::npos);
  h.encerrar();
  // Checked on the device after the process ended: the half batch was never pushed, the later
  // UPDATE was.
  EXPECT_EQ(linhas_sql(notas_, "SELECT count(*) FROM pessoas WHERE id = 90"), std::vector<std::string>{"0"});
  EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas WHERE id = 2"), std::vector<std::string>{"depois"});
}

TEST_F(AparelhoTest, AnOlderReferenceAfterARescanReadsAndWritesWhatTheDeviceHolds) {
  // The app's file as it is now, bytes and time, to put back later as an app restoring its backup does.
  const fs::path guardado = raiz_ / "guardado.db";
  // Keeps the file's bytes and modification time so both can be restored later.
  fs::copy_file(notas_, guardado);
  const auto quando = fs::last_write_time(notas_);
  const Json antiga = ref_notas();

  Harness h(ambiente());
  int id = 0;
  auto total = [&](const Json& ref) {
    h.enviar(++id, "consultar_tabela",
             {{"referencia", ref}, {"tabela", "pessoas"}, {"offset", 0}, {"limit", 5}});
    Json r = Json::parse(h.resposta(id));
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.contains("ok") ? r["ok"]["total"].get<int>() : -1;
  };
  EXPECT_EQ(total(antiga), 3);
  // 300 new rows raise the total to 303 and change the file's size.
  executar_sql(notas_,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
               "INSERT INTO pessoas (nome) SELECT 'nova ' || i FROM n;");
  // The rescan's reference to the same database.
  h.enviar(++id, "varrer_aparelho", {{"deviceId", "emulator-5554"}, {"progresso", {{"__cvl_canal", 1}}}});
  Json varredura = Json::parse(h.resposta(id));
  Json nova;
  for (const auto& app : varredura["ok"]) {
    for (const auto& b : app["databases"]) {
      // The rescan's entry for notas.db is picked by its path.
      if (b["ref"]["path"] == "databases/notas.db") nova = b["ref"];
    }
  }
  ASSERT_FALSE(nova.is_null()) << varredura.dump();
  // The two references differ in sizeBytes, or the test would not tell them apart.
  ASSERT_NE(nova["sizeBytes"], antiga["sizeBytes"]);
  EXPECT_EQ(total(nova), 303);

  // The app puts its old file back in place: the size and time the older reference's pull saw.
  {
    std::ifstream de(guardado, std::ios::binary);
    std::ofstream para(notas_, std::ios::binary | std::ios::trunc);
    // Copying the saved bytes back, then restoring the old time, gives the device file the size
    // and time the older reference's pull saw.
    para << de.rdbuf();
  }
  fs::last_write_time(notas_, quando);
  // Both the older and the newer reference read the 3 rows the device now holds.
  EXPECT_EQ(total(antiga), 3);
  EXPECT_EQ(total(nova), 3);
  h.enviar(
      ++id, "escrever_celula",
      {{"referencia", antiga}, {"tabela", "pessoas"}, {"rowId", 2}, {"coluna", "nome"}, {"valor", "b2"}});
  // A write through the older reference is accepted and reaches the restored file.
  EXPECT_EQ(h.resposta(id), fmt::format(R"({{"id":{},"ok":null}})", id));
  h.encerrar();
  EXPECT_EQ(linhas_sql(notas_, "SELECT nome FROM pessoas ORDER BY id"),
            (std::vector<std::string>{"ana", "b2", "caio"}));
}

TEST_F(AparelhoTest, PathsThatDifferOnlyInSlashAndUnderscoreAreTwoDatabases) {
  const fs::path dados = raiz_ / "adb" / "emulator-5554" / "data" / "data" / "com.exemplo.notas";
  struct Banco {
    std::string caminho;
    std::string nome;
  };
  // The two paths become the same string if / is replaced with _, so they would collide if both
  // mapped to one cache name.
  const Banco bancos[] = {{"databases/a/b.db", "de a/b"}, {"databases/a_b.db", "de a_b"}};
  for (const auto& b : bancos) {
    fs::create_directories((dados / b.caminho).parent_path());
    // Each database gets one row holding a text that names its own path.
    executar_sql(dados / b.caminho, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('" + b.nome + "');");
  }
  auto ref = [&](const Banco& b) {
    return Json{{"deviceId", "emulator-5554"},
                {"packageId", "com.exemplo.notas"},
                {"path", b.caminho},
                {"sizeBytes", fs::file_size(dados / b.caminho)},
                {"sidecars", Json::array()}};
  };
  Harness h(ambiente());
  int id = 0;
  auto ler = [&](const Banco& b) {
    h.enviar(++id, "consultar_tabela",
             {{"referencia", ref(b)}, {"tabela", "t"}, {"offset", 0}, {"limit", 5}});
    Json r = Json::parse(h.resposta(id));
    return r.contains("ok") ? r["ok"]["rows"].dump() : r.dump();
  };
  // Read in turns, and each written after the other was read, so a shared folder would show.
  for (int volta = 0; volta < 2; ++volta) {
    for (const auto& b : bancos) {
      EXPECT_EQ(ler(b), Json::array({Json::array({volta == 0 ? b.nome : b.nome + " editado"})}).dump());
    }
    if (volta == 1) break;
    for (const auto& b : bancos) {
      h.enviar(++id, "escrever_celula",
               {{"referencia", ref(b)},
                {"tabela", "t"},
                {"rowId", 1},
                {"coluna", "v"},
                {"valor", b.nome + " editado"}});
      EXPECT_EQ(h.resposta(id), fmt::format(R"({{"id":{},"ok":null}})", id));
    }
  }
  h.encerrar();
  for (const auto& b : bancos) {
    // Each device file holds only its own edit.
    EXPECT_EQ(linhas_sql(dados / b.caminho, "SELECT v FROM t"),
              std::vector<std::string>{b.nome + " editado"});
  }
}

TEST_F(AparelhoTest, ABadReferenceIsRefusedBeforeAnyAdbCall) {
  struct Caso {
    const char* campo;
    const char* chave;
    // campo is the field name expected in the error details and chave the reference key that gets
    // altered; they are equal in every case listed.
    Json valor;
  };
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
    // Only one field of a valid reference is replaced per case.
    ref[c.chave] = c.valor;
    // Each case runs in its own harness process through uma.
    std::string l = sem_origem(uma("abrir_banco", {{"referencia", ref}}));
    Json j = Json::parse(l);
    EXPECT_EQ(j["err"]["code"], "invalid_argument") << l;
    EXPECT_EQ(j["err"]["details"]["campo"], c.campo) << l;
  }
  // The fake adb's log stays empty, so no refused reference made any adb call.
  EXPECT_EQ(chamadas_do_adb(), 0u);
}

}  // namespace
}  // namespace cvl::teste
