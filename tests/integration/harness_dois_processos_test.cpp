// Two processes of the program on one local file, as two windows, or the window and a harness, of one user:
// one edits cells while the other reads pages, in both journal modes, with one data folder for both and with
// one each. Bounded by counts, not by time.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "base_do_harness.hpp"

namespace cvl::teste {
namespace {

struct Caso {
  const char* modo;  // the file's journal mode
  bool mesma_pasta;  // both processes share one folder of working copies
};

void PrintTo(const Caso& caso, std::ostream* saida) {
  *saida << caso.modo << (caso.mesma_pasta ? ", one data folder" : ", two data folders");
}

class DoisProcessos : public HarnessTest, public ::testing::WithParamInterface<Caso> {};

constexpr int kEdicoes = 100;
constexpr int kLeiturasPorResposta = 2;

Json pagina(const fs::path& banco, int id) {
  return chamada(
      id, "consultar_tabela",
      {{"referencia", ref_local(banco)}, {"tabela", "edicoes"}, {"offset", id % 7}, {"limit", 50}});
}

// A read answers its page, or that the file was busy: never that it is damaged.
void conferir_leitura(const std::string& linha) {
  const Json j = Json::parse(linha);
  if (j.contains("ok")) {
    EXPECT_EQ(j["ok"]["total"], kEdicoes) << linha;
    return;
  }
  EXPECT_EQ(j["err"]["code"], "database_locked") << linha;
}

TEST_P(DoisProcessos, NeitherDiesNoEditAnsweredOkIsLostAndNoReadIsCorrupt) {
  const Caso caso = GetParam();
  executar_sql(banco_,
               fmt::format("PRAGMA journal_mode={}; CREATE TABLE edicoes (id INTEGER PRIMARY KEY, v);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})"
                           " INSERT INTO edicoes SELECT i, 'antes' FROM n;",
                           caso.modo, kEdicoes));
  auto do_leitor = ambiente();
  if (!caso.mesma_pasta) {
    fs::create_directories(raiz_ / "cache-do-leitor");
    do_leitor["XDG_CACHE_HOME"] = (raiz_ / "cache-do-leitor").string();
  }
  Harness escritor(ambiente());
  Harness leitor(do_leitor);
  // The writer gets every edit at once, each followed by a page read of its own; the reader reads page after
  // page meanwhile.
  for (int i = 1; i <= kEdicoes; ++i) {
    escritor.enviar(i, "escrever_celula",
                    {{"referencia", ref_local(banco_)},
                     {"tabela", "edicoes"},
                     {"rowId", i},
                     {"coluna", "v"},
                     {"valor", fmt::format("escrita {}", i)}});
    escritor.enviar(pagina(banco_, 1000 + i));
  }
  // In step: the reader reads a few pages, then the writer's next answer is awaited, so every read runs while
  // the writer still has work queued.
  std::vector<std::string> linhas;
  int id = 0;
  for (int resposta = 0; resposta < 2 * kEdicoes; ++resposta) {
    for (int k = 0; k < kLeiturasPorResposta; ++k)
      leitor.enviar(pagina(banco_, ++id));
    for (int k = 0; k < kLeiturasPorResposta; ++k) {
      const std::string lida = leitor.linha();  // the answers of the batch, in any order
      ASSERT_FALSE(lida.empty()) << "the reader stopped answering at read " << id;
      conferir_leitura(lida);
    }
    linhas.push_back(escritor.linha());
    ASSERT_FALSE(linhas.back().empty()) << "the writer stopped answering after " << resposta << " answers";
  }
  EXPECT_EQ(escritor.terminar(), 0) << "the writer died";
  EXPECT_EQ(leitor.terminar(), 0) << "the reader died";

  std::map<int, Json> edicoes;
  int leituras = 0;
  for (const auto& l : linhas) {
    const Json j = Json::parse(l);
    const int id = j["id"].get<int>();
    if (id > 1000) {
      conferir_leitura(l);
      ++leituras;
    } else {
      edicoes[id] = j;
    }
  }
  EXPECT_EQ(leituras, kEdicoes);
  ASSERT_EQ(edicoes.size(), static_cast<std::size_t>(kEdicoes));
  const auto gravados = linhas_sql(banco_, "SELECT v FROM edicoes ORDER BY id");
  ASSERT_EQ(gravados.size(), static_cast<std::size_t>(kEdicoes));
  int ok = 0;
  for (const auto& [id, j] : edicoes) {
    if (j.contains("ok")) {
      ++ok;
      EXPECT_EQ(gravados[id - 1], fmt::format("escrita {}", id))
          << "edit " << id << " answered ok and is lost";
    } else {
      EXPECT_EQ(j["err"]["code"], "database_locked") << j.dump();
    }
  }
  EXPECT_GT(ok, 0);
  EXPECT_EQ(linhas_sql(banco_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Two processes, each with its own folder of working copies, write back the same-named database of two
// packages on one device at once: the fake adb holds each write-back between its push and its device script
// until the other has pushed too.
TEST_F(HarnessTest, TwoProcessesWritingBackSameNamedDatabasesEachKeepTheirOwn) {
  const fs::path aparelho = raiz_ / "adb" / "emulator-5554";
  auto escrever = [](const fs::path& arquivo, const std::string& texto) {
    fs::create_directories(arquivo.parent_path());
    std::ofstream(arquivo) << texto;
  };
  escrever(raiz_ / "adb" / "devices", "emulator-5554 device product:sdk model:Pixel_7 transport_id:1\n");
  escrever(aparelho / "packages", "com.a debuggable\ncom.b debuggable\n");
  fs::create_directories(aparelho / "data" / "local" / "tmp");
  const std::vector<std::string> pacotes = {"com.a", "com.b"};
  for (std::size_t i = 0; i < pacotes.size(); ++i) {
    const std::string& eu = pacotes[i];
    const std::string& outro = pacotes[1 - i];
    const fs::path banco = aparelho / "data" / "data" / eu / "databases" / "app.db";
    fs::create_directories(banco.parent_path());
    fs::copy_file(banco_, banco);
    // Says that this package's write-back has pushed, then waits for the other's (bounded, so a write-back
    // that never comes fails the test instead of hanging it).
    const fs::path gancho = raiz_ / ("segurar-" + eu + ".sh");
    escrever(gancho, fmt::format(": > \"$FAKE_ADB_ROOT/enviado-{}\"; i=0; "
                                 "while [ ! -e \"$FAKE_ADB_ROOT/enviado-{}\" ] && [ $i -lt 2400 ]; do "
                                 "i=$((i + 1)); sleep 0.05; done\n",
                                 eu, outro));
    std::ofstream(raiz_ / "adb" / "before", std::ios::app)
        << gancho.string() << " -s emulator-5554 shell trap*run-as '" << eu << "' *\n";
  }

  std::vector<std::unique_ptr<Harness>> processos;
  for (const auto& p : pacotes) {
    auto ambiente_do_processo = ambiente();
    ambiente_do_processo["XDG_CACHE_HOME"] = (raiz_ / ("cache-" + p)).string();
    fs::create_directories(raiz_ / ("cache-" + p));
    processos.push_back(std::make_unique<Harness>(ambiente_do_processo));
    processos.back()->enviar(1, "escrever_celula",
                             {{"referencia",
                               {{"deviceId", "emulator-5554"},
                                {"packageId", p},
                                {"path", "databases/app.db"},
                                {"sizeBytes", fs::file_size(banco_)},
                                {"sidecars", Json::array()}}},
                              {"tabela", "pessoas"},
                              {"rowId", 1},
                              {"coluna", "nome"},
                              {"valor", "editado por " + p}});
  }
  for (std::size_t i = 0; i < pacotes.size(); ++i) {
    EXPECT_EQ(processos[i]->resposta(1), R"({"id":1,"ok":null})") << pacotes[i];
    EXPECT_EQ(processos[i]->terminar(), 0) << pacotes[i];
  }
  for (const auto& p : pacotes) {
    const fs::path banco = aparelho / "data" / "data" / p / "databases" / "app.db";
    EXPECT_EQ(linhas_sql(banco, "SELECT nome FROM pessoas ORDER BY id"),
              (std::vector<std::string>{"editado por " + p, "bia", "caio"}))
        << p;
  }
  EXPECT_TRUE(fs::is_empty(aparelho / "data" / "local" / "tmp"));
}

INSTANTIATE_TEST_SUITE_P(Modos, DoisProcessos,
                         ::testing::Values(Caso{"WAL", true}, Caso{"WAL", false}, Caso{"DELETE", true},
                                           Caso{"DELETE", false}),
                         [](const ::testing::TestParamInfo<Caso>& info) {
                           return std::string(info.param.modo) +
                                  (info.param.mesma_pasta ? "_UmaPasta" : "_DuasPastas");
                         });

}  // namespace
}  // namespace cvl::teste
