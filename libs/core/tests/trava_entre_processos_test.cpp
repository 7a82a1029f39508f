/*
 * Tests the lock between processes on a database's working folder: TravaEntreProcessos::travar
 * takes a shared or exclusive flock on a lock file named from the database's key. The fixture
 * opens that same file a second time and tries a non-blocking flock on the new descriptor, so the
 * lock is seen the way another process would see it. The tests cover readers sharing, a lone
 * writer, one file per key, a second lock in the same process waiting, and the lock file's modes,
 * with a symlink or a loosened folder refused.
 */
#include "cvl/core/trava_entre_processos.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>

#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TravaTest : public ::testing::Test {
 protected:
  // The default key is the identity of a local file.
  Resultado<TravaEntreProcessos> travar(ModoDaTrava modo,
                                        std::string_view chave = "local/local.arquivo//a.db") {
    return TravaEntreProcessos::travar(base_, chave, modo);
  }
  // Whether another open file of the lock file gets it in `operacao` now (as another process would).
  bool outro_consegue(int operacao) {
    const int fd = ::open(arquivo_da_trava(base_, "local/local.arquivo//a.db").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // LOCK_NB makes the check answer at once instead of waiting for the lock.
    const bool conseguiu = ::flock(fd, operacao | LOCK_NB) == 0;
    ::close(fd);
    return conseguiu;
  }

  teste::PastaTemporaria pasta_{"cvl-trava"};
  const fs::path base_ = pasta_.caminho() / "base";
};

TEST_F(TravaTest, ReadersShareTheLockAndAWriterHoldsItAlone) {
  auto leitura = travar(ModoDaTrava::compartilhada);
  ASSERT_TRUE(leitura.has_value()) << leitura.error().mensagem();
  EXPECT_TRUE(outro_consegue(LOCK_SH));
  EXPECT_FALSE(outro_consegue(LOCK_EX));
  auto outra_leitura = travar(ModoDaTrava::compartilhada);
  ASSERT_TRUE(outra_leitura.has_value());
  *leitura = {};
  *outra_leitura = {};
  // Once both shared holders are overwritten with empty values, an exclusive lock succeeds, so
  // those assignments released the locks.
  EXPECT_TRUE(outro_consegue(LOCK_EX));

  auto escrita = travar(ModoDaTrava::exclusiva);
  ASSERT_TRUE(escrita.has_value());
  EXPECT_FALSE(outro_consegue(LOCK_SH));
  // Another database's lock is another file.
  auto outro_banco = travar(ModoDaTrava::exclusiva, "emulator-5554/com.a.b/databases_a.db");
  ASSERT_TRUE(outro_banco.has_value());
  // A second lock of the same process waits like another process's.
  std::atomic<bool> teve{false};
  // The thread's travar opens the lock file anew, so it conflicts with the held exclusive lock and
  // blocks.
  auto segunda = std::async(std::launch::async, [&] {
    auto t = travar(ModoDaTrava::compartilhada);
    teve = true;
    return t.has_value();
  });
  // The 100 ms wait only shows that travar has not returned yet.
  EXPECT_EQ(segunda.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(teve);
  *escrita = {};
  // get returns once the exclusive lock has been released above.
  EXPECT_TRUE(segunda.get());
}

TEST_F(TravaTest, TheLockFileIsPrivateAndALinkInItsPlaceIsRefused) {
  ASSERT_TRUE(travar(ModoDaTrava::exclusiva).has_value());
  const fs::path arquivo = arquivo_da_trava(base_, "local/local.arquivo//a.db");
  EXPECT_EQ(arquivo.parent_path(), base_ / "corvalen" / "travas");
  // The lock file is 0600 and its folder 0700.
  EXPECT_EQ(fs::status(arquivo).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(arquivo.parent_path()).permissions(), fs::perms::owner_all);

  fs::remove(arquivo);
  // The link points at a name that does not exist, so the check below shows nothing was created
  // through it.
  fs::create_symlink(pasta_.caminho() / "alheio", arquivo);
  auto ligada = travar(ModoDaTrava::exclusiva);
  ASSERT_FALSE(ligada.has_value());
  EXPECT_EQ(ligada.error().code, CodigoDeErro::permission_denied);
  EXPECT_FALSE(fs::exists(pasta_.caminho() / "alheio"));

  fs::remove(arquivo);
  // With the folder opened up to 0755, locking is refused even though no lock file is there.
  fs::permissions(arquivo.parent_path(), fs::perms(0755));
  auto aberta = travar(ModoDaTrava::exclusiva);
  ASSERT_FALSE(aberta.has_value());
  EXPECT_EQ(aberta.error().code, CodigoDeErro::permission_denied);
}

}  // namespace
}  // namespace cvl
