/*
 * Tests pasta_de_dados_do_aplicativo and preparar_aplicacao, with XDG_DATA_HOME and HOME pointed
 * into a per-test temporary folder. The data folder comes from an absolute XDG_DATA_HOME, or else
 * from HOME/.local/share. Preparing creates an owner-only reports folder inside it unless reports
 * are turned off, then registers an mcp::Ligacao on loopback in the managed state. When the
 * reports folder cannot be created, preparing fails and no Ligacao is registered.
 */
#include "cvl/desktop/preparo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cvl/teste/ambiente.hpp"
#include "estado.hpp"

namespace cvl::desktop {
namespace {

namespace fs = std::filesystem;

class Preparo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep folders apart across concurrent runs and across tests;
    // remove_all clears anything left by an earlier run with the same name.
    pasta_ =
        fs::path(::testing::TempDir()) / ("cvl-preparo-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
    fs::create_directories(pasta_);
    ambiente_.definir("XDG_DATA_HOME", (pasta_ / "dados").string());
    ambiente_.definir("HOME", (pasta_ / "home").string());
  }
  void TearDown() override { fs::remove_all(pasta_); }

  fs::path pasta_;
  teste::VariaveisDeAmbiente ambiente_;
};

TEST_F(Preparo, APastaDeDadosVemDoXdgOuDaPastaPessoal) {
  struct Caso {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> esperado;
  };
  // A relative XDG_DATA_HOME and an empty one are both ignored in favor of HOME.
  const Caso casos[] = {
      {"/x/dados", "/h", "/x/dados/com.brantwick.corvalen"},
      {std::nullopt, "/h", "/h/.local/share/com.brantwick.corvalen"},
      {"relativa", "/h", "/h/.local/share/com.brantwick.corvalen"},  // only an absolute XDG_DATA_HOME counts
      {"", "/h", "/h/.local/share/com.brantwick.corvalen"},
  };
  for (const Caso& c : casos) {
    ambiente_.definir("XDG_DATA_HOME", c.xdg);
    ambiente_.definir("HOME", c.home);
    auto pasta = pasta_de_dados_do_aplicativo();
    ASSERT_TRUE(pasta) << pasta.error();
    EXPECT_EQ(pasta->string(), *c.esperado);
  }
}

TEST_F(Preparo, NaPrimeiraVezCriaAsPastasERegistraALigacao) {
  shell::EstadoGerenciado estados;
  estados.gerenciar(std::make_shared<Estado>(Estado::novo()));
  OpcoesDePreparo opcoes;
  opcoes.loja = {};  // no store: no sender
  auto feito = preparar_aplicacao(estados, opcoes);
  ASSERT_TRUE(feito) << feito.error();
  fs::path relatos = pasta_ / "dados/com.brantwick.corvalen/relatos";
  EXPECT_TRUE(fs::is_directory(relatos));
  // Only the owner may read, write or enter the reports folder, which is mode 0700.
  EXPECT_EQ(fs::status(relatos).permissions() & fs::perms::all, fs::perms::owner_all);
  // No queue file until the first report.
  EXPECT_TRUE(fs::is_empty(relatos));
  auto ligacao = estados.buscar<mcp::Ligacao>();
  ASSERT_TRUE(ligacao);
  EXPECT_EQ(ligacao->endereco.ip, "127.0.0.1");
  // A nonzero port shows a real port was taken rather than the requested zero, and the token has
  // 36 characters.
  EXPECT_NE(ligacao->endereco.porta, 0);
  EXPECT_EQ(ligacao->token.size(), 36u);
}

TEST_F(Preparo, UmArquivoNoLugarDaPastaDeRelatosFalhaSemLevantarOServidor) {
  fs::create_directories(pasta_ / "dados/com.brantwick.corvalen");
  // A regular file named relatos stands where the folder must go, so creating it fails.
  std::ofstream(pasta_ / "dados/com.brantwick.corvalen/relatos") << "x";
  shell::EstadoGerenciado estados;
  estados.gerenciar(std::make_shared<Estado>(Estado::novo()));
  auto feito = preparar_aplicacao(estados);
  ASSERT_FALSE(feito);
  EXPECT_NE(feito.error().find("relatos"), std::string::npos) << feito.error();
  // The error names the path and carries the system error number in the "(os error N)" form.
  EXPECT_NE(feito.error().find("(os error "), std::string::npos) << feito.error();
  EXPECT_FALSE(estados.buscar<mcp::Ligacao>());
}

TEST_F(Preparo, SemRelatosNaoTocaNaPastaDeDados) {
  shell::EstadoGerenciado estados;
  estados.gerenciar(std::make_shared<Estado>(Estado::novo()));
  OpcoesDePreparo opcoes;
  opcoes.relatos = OpcoesDePreparo::Relatos::desligados;
  ASSERT_TRUE(preparar_aplicacao(estados, opcoes));
  // With reports off, nothing is created under the data folder, yet the Ligacao is still
  // registered.
  EXPECT_FALSE(fs::exists(pasta_ / "dados"));
  EXPECT_TRUE(estados.buscar<mcp::Ligacao>());
}

}  // namespace
}  // namespace cvl::desktop
