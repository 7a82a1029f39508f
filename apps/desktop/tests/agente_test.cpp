#include "agente.hpp"

#include <gtest/gtest.h>

namespace cvl::desktop {
namespace {

TEST(ChaveDoRetrato, NamesTheDevicePackageAndPath) {
  const DatabaseRef aparelho{"emulator-5554", "com.exemplo.notas", "databases/sub/notas.db", 10, {}};
  EXPECT_EQ(chave_do_retrato(aparelho), "emulator-5554/com.exemplo.notas/databases/sub/notas.db");
  // The same database on another device is another key.
  DatabaseRef outro = aparelho;
  outro.deviceId = "emulator-5556";
  EXPECT_NE(chave_do_retrato(outro), chave_do_retrato(aparelho));
}

}  // namespace
}  // namespace cvl::desktop
