// What the tests of cvl-harness share: the database they start from, and a fixture with a fresh
// folder per test (a cache folder for the working copies, a fake device tree, the database "agenda.db").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/teste/pasta_temporaria.hpp"
#include "cvl/teste/sqlite_direto.hpp"
#include "harness.hpp"

namespace cvl::teste {

namespace fs = std::filesystem;

inline constexpr const char* kEsquema = R"(
  CREATE TABLE pessoas (id INTEGER PRIMARY KEY, nome TEXT NOT NULL, peso REAL, foto BLOB);
  INSERT INTO pessoas VALUES (1, 'ana', 61.5, x'0102'), (2, 'bia', 5.0, NULL), (3, 'caio', NULL, NULL);
  CREATE TABLE vazia (x);
)";

inline Json ref_local(const fs::path& arquivo) {
  return Json{{"deviceId", "local"},
              {"packageId", "local.arquivo"},
              {"path", arquivo.string()},
              {"sizeBytes", 0},
              {"sidecars", Json::array()}};
}

// A fresh folder per test, with a cache folder for the working copies and a fake device tree.
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(raiz_, fs::perms(0755));
    fs::create_directories(raiz_ / "cache");
    fs::create_directories(raiz_ / "adb");
    banco_ = raiz_ / "dados" / "agenda.db";
    fs::create_directories(banco_.parent_path());
    executar_sql(banco_, kEsquema);
  }
  std::map<std::string, std::string> ambiente() const {
    return {{"CVL_ADB", CVL_FAKE_ADB},
            {"FAKE_ADB_ROOT", (raiz_ / "adb").string()},
            {"XDG_CACHE_HOME", (raiz_ / "cache").string()},
            {"HOME", raiz_.string()}};
  }

  // Runs the calls (sent all at once) and gives every output line.
  std::vector<std::string> rodar(const std::vector<Json>& chamadas) {
    Harness h(ambiente());
    for (const auto& c : chamadas)
      h.enviar(c);
    return h.encerrar();
  }

  // The answer line of one call run alone.
  std::string uma(std::string_view cmd, Json args) {
    auto linhas = rodar({chamada(1, cmd, std::move(args))});
    EXPECT_EQ(linhas.size(), 1u);
    return linhas.empty() ? "" : linhas.back();
  }

  PastaTemporaria pasta_{"cvl-harness"};
  const fs::path raiz_ = pasta_.caminho();
  fs::path banco_;
};

}  // namespace cvl::teste
