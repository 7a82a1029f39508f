/*
 * Tests the folder helpers under controlled environment variables. The home, XDG data and cache,
 * and temporary folders each take an absolute variable and otherwise fall back.
 * pasta_temporaria_privada creates a per-user folder with mode 0700 and refuses the name when
 * others have access or when it is a link or a plain file. criar_pastas makes missing levels with
 * mode 0700 and leaves existing ones as they are.
 */
#include "cvl/core/pastas.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Ambiente : public ::testing::Test {
 protected:
  void definir(const std::string& nome, const std::optional<std::string>& valor) {
    ambiente_.definir(nome, valor);
  }
  // pasta_ is declared before raiz_, so it is already built when raiz_ is initialised from it.
  teste::PastaTemporaria pasta_{"cvl-pastas"};
  const fs::path raiz_ = pasta_.caminho();

 private:
  // Puts the variables back when the fixture goes.
  ::cvl::teste::VariaveisDeAmbiente ambiente_;
};

fs::path casa_do_sistema() {
  // The current user's home from the password database, the fallback expected of pasta_pessoal.
  return fs::path(::getpwuid(::getuid())->pw_dir);
}

mode_t modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // lstat makes a link report its own mode; the mask keeps the permission, setuid, setgid and
  // sticky bits.
  return st.st_mode & 07777;
}

TEST_F(Ambiente, HomeIsAnAbsoluteHomeVariableElseThePasswordDatabase) {
  definir("HOME", "/casa/de/teste");
  EXPECT_EQ(pasta_pessoal(), fs::path("/casa/de/teste"));
  // A relative, an empty and an unset HOME are each rejected in favour of the password database.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>("relativa/casa"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    definir("HOME", home);
    EXPECT_EQ(pasta_pessoal(), casa_do_sistema()) << home.value_or("(unset)");
  }
}

TEST_F(Ambiente, XdgFoldersTakeAbsoluteVariablesElseTheirPlaceInHome) {
  definir("HOME", "/h");
  struct Caso {
    const char* variavel;
    // Both folder functions share this signature, so one loop checks each one with its own
    // variable and its default under HOME=/h.
    std::optional<fs::path> (*funcao)();
    const char* padrao;
  };
  const Caso casos[] = {{"XDG_DATA_HOME", pasta_de_dados, "/h/.local/share"},
                        {"XDG_CACHE_HOME", pasta_de_cache, "/h/.cache"}};
  for (const auto& c : casos) {
    definir(c.variavel, "/x/y");
    EXPECT_EQ(c.funcao(), fs::path("/x/y")) << c.variavel;
    definir(c.variavel, "rel/x");
    // A relative value is ignored and gives the default under HOME.
    EXPECT_EQ(c.funcao(), fs::path(c.padrao)) << c.variavel;
    definir(c.variavel, std::nullopt);
    EXPECT_EQ(c.funcao(), fs::path(c.padrao)) << c.variavel;
  }
}

TEST_F(Ambiente, TemporaryFolderIsAnAbsoluteTmpdirElseTmp) {
  definir("TMPDIR", "/t/x");
  EXPECT_EQ(pasta_temporaria(), fs::path("/t/x"));
  definir("TMPDIR", "t/x");
  EXPECT_EQ(pasta_temporaria(), fs::path("/tmp"));
  definir("TMPDIR", std::nullopt);
  EXPECT_EQ(pasta_temporaria(), fs::path("/tmp"));
}

TEST_F(Ambiente, PrivateTemporaryFolderIsMadeOursAndChecked) {
  definir("TMPDIR", raiz_.string());
  // The expected name joins the TMPDIR root and the numeric user id.
  const fs::path esperada = raiz_ / ("corvalen-" + std::to_string(::getuid()));
  auto p = pasta_temporaria_privada();
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(*p, esperada);
  EXPECT_EQ(modo(esperada), 0700u);
  // A second call takes the folder as it is.
  EXPECT_TRUE(pasta_temporaria_privada().has_value());

  // Others may reach into it: refused, not repaired.
  fs::permissions(esperada, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(pasta_temporaria_privada().error(), std::error_code(EPERM, std::generic_category()));

  // A link planted under the name is refused even when it points at a private folder of ours.
  fs::remove(esperada);
  fs::create_directory(raiz_ / "alvo");
  fs::permissions(raiz_ / "alvo", fs::perms::owner_all);
  // The target is ours and has mode 0700, so the refusal comes from the link alone.
  fs::create_directory_symlink(raiz_ / "alvo", esperada);
  EXPECT_EQ(pasta_temporaria_privada().error(), std::error_code(EPERM, std::generic_category()));

  // So is a plain file.
  fs::remove(esperada);
  std::ofstream(esperada) << "x";
  EXPECT_EQ(pasta_temporaria_privada().error(), std::error_code(EPERM, std::generic_category()));
}

TEST_F(Ambiente, CreatesMissingFoldersWithTheModeAndLeavesExistingOnes) {
  fs::create_directory(raiz_ / "a");
  fs::permissions(raiz_ / "a", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // An empty error_code means success and tests false.
  EXPECT_FALSE(criar_pastas(raiz_ / "a" / "b" / "c"));
  // The existing a keeps its 0750, while the new b and c get 0700.
  EXPECT_EQ(modo(raiz_ / "a"), 0750u);
  EXPECT_EQ(modo(raiz_ / "a" / "b"), 0700u);
  EXPECT_EQ(modo(raiz_ / "a" / "b" / "c"), 0700u);
  // Running again over a complete tree also succeeds.
  EXPECT_FALSE(criar_pastas(raiz_ / "a" / "b" / "c"));

  std::ofstream(raiz_ / "arquivo") << "x";
  // A file in the way fails with ENOTDIR, both as an ancestor and as the target itself.
  EXPECT_EQ(criar_pastas(raiz_ / "arquivo" / "d"), std::error_code(ENOTDIR, std::generic_category()));
  EXPECT_EQ(criar_pastas(raiz_ / "arquivo"), std::error_code(ENOTDIR, std::generic_category()));
}

}  // namespace
}  // namespace cvl
