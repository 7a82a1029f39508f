#include "cvl/device/pastas_de_trabalho.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include "aparelho_falso.hpp"

namespace cvl::device {
namespace {

namespace fs = std::filesystem;
using teste::escrever;
using teste::ler;

class PastasTest : public teste::AparelhoFalso {
 protected:
  fs::path base() const { return raiz_ / "base"; }
  fs::path pasta_local(const Resultado<std::string>& r) const {
    EXPECT_TRUE(r.has_value()) << r.error().mensagem();
    return r ? fs::path(*r) : fs::path();
  }
};

TEST_F(PastasTest, BaseIsTheCacheFolderElseAPrivateTemporaryOne) {
  EXPECT_EQ(pasta_base(), cache());
  definir("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(pasta_base(), raiz_ / "casa" / ".cache");
  definir("XDG_CACHE_HOME", "relativa");
  EXPECT_EQ(pasta_base(), raiz_ / "casa" / ".cache");
}

TEST_F(PastasTest, CopiesALocalFileWithItsCompanions) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "principal");
  escrever(raiz_ / "dados" / "app.db-wal", "wal");
  fs::create_directories(raiz_ / "dados" / "app.db-shm");  // a folder is no companion
  escrever(raiz_ / "dados" / "app.db-journal", "journal");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  EXPECT_EQ(pasta.parent_path(), base() / "corvalen" / "local");
  EXPECT_EQ(pasta.filename().string().size(), 16u);
  EXPECT_EQ(ler(pasta / "app.db"), "principal");
  EXPECT_EQ(ler(pasta / "app.db-wal"), "wal");
  EXPECT_EQ(ler(pasta / "app.db-journal"), "journal");
  EXPECT_FALSE(fs::exists(pasta / "app.db-shm"));
  for (const fs::path& p : {base() / "corvalen", base() / "corvalen" / "local", pasta}) {
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  }

  // The next copy starts afresh: a companion gone beside the file, and anything written into the copy, go.
  fs::remove(raiz_ / "dados" / "app.db-wal");
  escrever(pasta / "lixo", "x");
  EXPECT_EQ(pasta_local(copiar_local(origem, base())), pasta);
  EXPECT_FALSE(fs::exists(pasta / "app.db-wal"));
  EXPECT_FALSE(fs::exists(pasta / "lixo"));
  EXPECT_TRUE(fs::exists(pasta / "app.db-journal"));
}

// Another process may have the files of the old copy open and mapped (SQLite maps a copy's "-shm"): a new
// copy never cuts or writes over them, it takes their folder's place.
TEST_F(PastasTest, ANewCopyLeavesTheOldCopysFilesAsTheyWere) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "primeira");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  escrever(pasta / "app.db-shm", std::string(32768, 'i'));
  const int fd = ::open((pasta / "app.db-shm").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  escrever(origem, "segunda");
  EXPECT_EQ(pasta_local(copiar_local(origem, base())), pasta);
  EXPECT_EQ(ler(pasta / "app.db"), "segunda");
  EXPECT_FALSE(fs::exists(pasta / "app.db-shm"));
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 32768);
  ::close(fd);
  // Nothing of the trade stays beside the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PastasTest, OneFileHasOneFolderWhateverItsSpelling) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "x");
  fs::create_directory_symlink(raiz_ / "dados", raiz_ / "atalho");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  EXPECT_EQ(pasta_local(copiar_local(raiz_ / "atalho" / "app.db", base())), pasta);
  EXPECT_EQ(pasta_local(copiar_local(raiz_ / "dados" / "." / "app.db", base())), pasta);
  // FNV-1a 64 of the final path's bytes.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : fs::canonical(origem).string())
    h = (h ^ c) * 0x100000001b3ULL;
  EXPECT_EQ(pasta.filename().string(), fmt::format("{:016x}", h));
}

TEST_F(PastasTest, DifferentNonUtf8NamesGetDifferentFolders) {
  const fs::path a = raiz_ / "d" / "\xff.db";
  const fs::path b = raiz_ / "d" / "\xfe.db";
  escrever(a, "a");
  escrever(b, "b");
  const fs::path pa = pasta_local(copiar_local(a, base()));
  const fs::path pb = pasta_local(copiar_local(b, base()));
  EXPECT_NE(pa, pb);
  EXPECT_EQ(ler(pa / "\xff.db"), "a");
  EXPECT_EQ(ler(pb / "\xfe.db"), "b");
}

TEST_F(PastasTest, AMissingFileOrAFolderIsNotFound) {
  fs::create_directories(raiz_ / "pasta.db");
  for (const fs::path& p : {raiz_ / "nada.db", raiz_ / "pasta.db"}) {
    auto r = copiar_local(p, base());
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code, CodigoDeErro::database_not_found);
    EXPECT_EQ(r.error().details.at("path"), p.string());
  }
}

TEST_F(PastasTest, AFolderThatCannotBeMadeIsAnIoError) {
  escrever(base() / "corvalen", "um arquivo no caminho");
  const fs::path origem = raiz_ / "app.db";
  escrever(origem, "x");
  auto r = copiar_local(origem, base());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  EXPECT_EQ(r.error().mensagem(), "Not a directory (os error 20)");
}

TEST_F(PastasTest, NamesDeviceAndBeforeAgentFolders) {
  const DatabaseRef ref{"emulator-5554", "com.example.notes", "files/db/main.db", 0, {}};
  EXPECT_EQ(pasta_do_aparelho(base(), ref),
            base() / "corvalen" / "emulator-5554" / "com.example.notes" / "files_db_main.db");
  EXPECT_EQ(
      pasta_do_retrato(base(), "sessao-1", ref),
      base() / "antes-do-agente" / "sessao-1" / "emulator-5554" / "com.example.notes" / "files_db_main.db");
  const DatabaseRef sem_barra{"emu", "com.a.b", "x\\y.db", 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", sem_barra),
            base() / "antes-do-agente" / "s" / "emu" / "com.a.b" / "x\\y.db");
  const DatabaseRef local{"local", "local.arquivo", "/home/u/dados.db", 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", local),
            base() / "antes-do-agente" / "s" / "local" / "local.arquivo" / "_home_u_dados.db");
  EXPECT_FALSE(fs::exists(base()));
}

TEST(ValidarReferencia, NamesTheFirstBadField) {
  const DatabaseRef bom{"emulator-5554", "com.exemplo.notas", "databases/notas.db", 4096, {}};
  auto com = [&](auto mudar) {
    DatabaseRef r = bom;
    mudar(r);
    return r;
  };
  struct Caso {
    DatabaseRef ref;
    const char* campo;  // "" when valid
  };
  const Caso casos[] = {
      {bom, ""},
      {com([](DatabaseRef& r) {
         r.sidecars = {"databases/notas.db-wal", "databases/notas.db-journal"};
       }),
       ""},
      {com([](DatabaseRef& r) { r.path = "x\\y.db"; }), ""},
      {com([](DatabaseRef& r) { r.deviceId = std::string(255, 'e'); }), ""},
      {com([](DatabaseRef& r) { r.deviceId = ""; }), "deviceId"},
      {com([](DatabaseRef& r) { r.deviceId = "."; }), "deviceId"},
      {com([](DatabaseRef& r) { r.deviceId = ".."; }), "deviceId"},
      {com([](DatabaseRef& r) { r.deviceId = "a/b"; }), "deviceId"},
      {com([](DatabaseRef& r) { r.deviceId = std::string("a\0b", 3); }), "deviceId"},
      // The one component rule caps every name at 255 bytes, the device id's too.
      {com([](DatabaseRef& r) { r.deviceId = std::string(256, 'e'); }), "deviceId"},
      {com([](DatabaseRef& r) { r.packageId = "com..x"; }), "packageId"},
      {com([](DatabaseRef& r) { r.packageId = " com.exemplo.notas"; }), "packageId"},
      {com([](DatabaseRef& r) { r.packageId = "not a package"; }), "packageId"},
      {com([](DatabaseRef& r) { r.packageId = "com.a';x"; }), "packageId"},
      {com([](DatabaseRef& r) { r.packageId = "../x"; }), "packageId"},
      {com([](DatabaseRef& r) { r.packageId = "c." + std::string(254, 'p'); }), "packageId"},
      {com([](DatabaseRef& r) { r.path = ""; }), "path"},
      {com([](DatabaseRef& r) { r.path = "."; }), "path"},
      {com([](DatabaseRef& r) { r.path = ".."; }), "path"},
      {com([](DatabaseRef& r) { r.path = "databases/"; }), "path"},
      {com([](DatabaseRef& r) { r.path = "databases/.."; }), "path"},
      {com([](DatabaseRef& r) { r.path = std::string("a\0.db", 5); }), "path"},
      {com([](DatabaseRef& r) { r.path = std::string(256, 'x'); }), "path"},
      {com([](DatabaseRef& r) { r.sidecars = {"databases/notas.db-bak"}; }), "sidecars"},
      {com([](DatabaseRef& r) { r.sidecars = {"databases/outro.db-wal"}; }), "sidecars"},
      // A local file is the user's own path: any length, any package, no sidecar rule.
      {DatabaseRef{"local", "qualquer", "/x.db", 9, {"?"}}, ""},
      {DatabaseRef{"local", "local.arquivo", "/" + std::string(300, 'x'), 0, {}}, ""},
      {DatabaseRef{"local", "local.arquivo", "", 0, {}}, "path"},
      {DatabaseRef{"local", "local.arquivo", std::string("/a\0b", 4), 0, {}}, "path"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ref.deviceId.substr(0, 20) + " " + c.ref.packageId.substr(0, 20) + " " +
                 c.ref.path.substr(0, 20));
    const auto r = validar_referencia(c.ref);
    if (std::string_view(c.campo).empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().mensagem();
    } else {
      ASSERT_FALSE(r.has_value()) << c.campo;
      EXPECT_EQ(r.error().code, CodigoDeErro::invalid_argument);
      EXPECT_EQ(r.error().details.at("campo"), c.campo);
    }
  }
}

TEST_F(PastasTest, TheBeforeAgentFolderChecksWhatNoReferenceCheckCovers) {
  const DatabaseRef bom{"emu", "com.a.b", "databases/x.db", 0, {}};
  for (std::string sessao : {std::string(), std::string(".."), std::string("a/b"), std::string(256, 's')}) {
    EXPECT_EQ(pasta_do_retrato(base(), sessao, bom).error().code, CodigoDeErro::invalid_argument) << sessao;
  }
  EXPECT_TRUE(pasta_do_retrato(base(), std::string(255, 's'), bom).has_value());
  // A local path is any length; as one folder name it may be too long.
  const DatabaseRef longo{"local", "local.arquivo", "/" + std::string(255, 'x'), 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", longo).error().code, CodigoDeErro::invalid_argument);
  // A local reference's package is nobody's check: its copy sits under "local.arquivo" whatever it says.
  const DatabaseRef fora{"local", "../../fora", "/home/u/dados.db", 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", fora),
            base() / "antes-do-agente" / "s" / "local" / "local.arquivo" / "_home_u_dados.db");
  EXPECT_FALSE(fs::exists(base()));
}

}  // namespace
}  // namespace cvl::device
