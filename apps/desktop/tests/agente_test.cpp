#include "agente.hpp"

#include <gtest/gtest.h>

namespace cvl::desktop {
namespace {

TEST(PastaDoRetrato, OneFolderPerRunDevicePackageAndPath) {
  const DatabaseRef aparelho{"emulator-5554", "com.exemplo.notas", "databases/sub/notas.db", 10, {}};
  const auto pasta = pasta_do_retrato_do_agente("/base", "run", aparelho);
  ASSERT_TRUE(pasta);
  EXPECT_EQ(pasta->string(),
            "/base/antes-do-agente/run/emulator-5554/com.exemplo.notas/databases_sub_notas.db");
  EXPECT_EQ(chave_do_retrato(aparelho), "emulator-5554/com.exemplo.notas/databases/sub/notas.db");

  const DatabaseRef local{"local", "local.arquivo", "/home/u/dados.db", 0, {}};
  const auto pasta_local = pasta_do_retrato_do_agente("/base", "run", local);
  ASSERT_TRUE(pasta_local);
  EXPECT_EQ(pasta_local->string(), "/base/antes-do-agente/run/local/local.arquivo/_home_u_dados.db");
}

TEST(PastaDoRetrato, NamesThatAreNotOneSafeFolderAreRefused) {
  struct Caso {
    const char* sessao;
    DatabaseRef ref;
  };
  const Caso casos[] = {
      {"run", {"..", "com.a.b", "databases/x.db", 0, {}}},
      {"run", {"emu/5554", "com.a.b", "databases/x.db", 0, {}}},
      {"run", {"emu", "", "databases/x.db", 0, {}}},
      {"run", {"emu", "com.a.b", "..", 0, {}}},
      {"run", {"emu", "com.a.b", "", 0, {}}},
      {"run", {"emu", "com.a.b", std::string("x\0y", 3), 0, {}}},
      {"run", {"emu", "com.a.b", std::string(256, 'x'), 0, {}}},
      {"", {"emu", "com.a.b", "databases/x.db", 0, {}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ref.deviceId + " " + c.ref.packageId + " " + c.ref.path.substr(0, 20));
    const auto pasta = pasta_do_retrato_do_agente("/base", c.sessao, c.ref);
    ASSERT_FALSE(pasta);
    EXPECT_EQ(pasta.error().code, CodigoDeErro::invalid_argument);
  }
}

}  // namespace
}  // namespace cvl::desktop
