/*
 * Checks how the state of the assistants is found and shown. vinculo_da_verificacao turns the
 * output, code and timeout of an account check into a Vinculo. json_da_situacao writes a
 * SituacaoDoAssistente for the page. listar_assistentes and conectar_assistente run real scripts
 * that the ComProgramas fixture writes into a folder that alone makes up PATH.
 * linhas_de_instalacao picks the install lines for Linux.
 */
#include "cvl/ai/situacao.hpp"

#include <gtest/gtest.h>

#include "apoio.hpp"
#include "cvl/teste/ambiente.hpp"

namespace cvl::ai {
namespace {

using Estado = Vinculo::Estado;

// The rules read from these cases: a nonzero code always means ausente, whatever was printed. With
// code 0 the whole output, apart from surrounding blanks, must be one JSON object with a boolean
// "loggedIn". True gives vinculada, with "email" kept only when it is a string, and false gives
// ausente. Anything else is desconhecido.
TEST(VinculoDaVerificacao, ReadsWhatTheCheckPrinted) {
  struct Caso {
    std::string saida;
    int codigo;
    Vinculo vinculo;
  };
  // A default Vinculo is the unknown state, with no identification.
  const Vinculo desconhecido{};
  const Vinculo ausente{Estado::ausente, std::nullopt};
  const std::vector<Caso> casos = {
      {R"({"loggedIn": true, "email": "ana@x.org", "outra": 1})", 0, {Estado::vinculada, "ana@x.org"}},
      {" \n\t{\"loggedIn\":true,\"email\":\"\"}\n", 0, {Estado::vinculada, ""}},
      {R"({"loggedIn": true})", 0, {Estado::vinculada, std::nullopt}},
      {R"({"loggedIn": true, "email": 7})", 0, {Estado::vinculada, std::nullopt}},
      {R"({"loggedIn": false, "email": "ana@x.org"})", 0, ausente},
      {R"({"loggedIn": true})", 1, ausente},
      {"", 2, ausente},
      {R"({"loggedIn": "true"})", 0, desconhecido},
      {R"({"email": "ana@x.org"})", 0, desconhecido},
      {"Logado como ana\n{\"loggedIn\": true}", 0, desconhecido},
      {"{\"loggedIn\": true} e mais", 0, desconhecido},
      {R"([{"loggedIn": true}])", 0, desconhecido},
      {"", 0, desconhecido},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(vinculo_da_verificacao(SaidaCurta{caso.saida, caso.codigo, false}), caso.vinculo) << caso.saida;
  }
  // A check that ran out of time is unknown even though its output alone would mean vinculada.
  EXPECT_EQ(vinculo_da_verificacao(SaidaCurta{R"({"loggedIn": true})", 0, true}), desconhecido);
}

// Fields come out in declaration order. "identificacao" is written as null for a linked account
// with nothing known, but left out entirely for ausente.
TEST(SituacaoDoAssistente, WritesItsJsonForm) {
  SituacaoDoAssistente s{.id = "claude",
                         .nome = "Claude Code",
                         .icone = "anthropic",
                         .instalado = true,
                         .vinculo = {Estado::vinculada, std::nullopt},
                         .instalacao = {"npm i"}};
  EXPECT_EQ(json_da_situacao(s).dump(),
            R"({"id":"claude","nome":"Claude Code","icone":"anthropic","instalado":true,)"
            R"("vinculo":{"estado":"vinculada","identificacao":null},"instalacao":["npm i"]})");
  s.vinculo = {Estado::ausente, std::nullopt};
  s.instalado = false;
  s.instalacao = {};
  EXPECT_EQ(json_da_situacao(s).dump(),
            R"({"id":"claude","nome":"Claude Code","icone":"anthropic","instalado":false,)"
            R"("vinculo":{"estado":"ausente"},"instalacao":[]})");
}

// HOME points at a folder that is never made, so no .local/bin candidate can exist and only the
// bin folder on PATH matters.
class ComProgramas : public ::testing::Test {
 protected:
  void SetUp() override {
    ambiente_.definir("HOME", (pasta_ / "casa").string());
    ambiente_.definir("PATH", (pasta_ / "bin").string());
    std::filesystem::create_directories(pasta_ / "bin");
  }
  // A catalogue entry whose program is a script in the PATH folder (none when `corpo` is empty).
  Assistente entrada(const std::string& id, const std::string& corpo, std::vector<std::string> verificacao,
                     std::vector<std::string> login = {}) {
    // The script takes the entry's id as its file name, which is also its command.
    if (!corpo.empty()) teste::escrever_programa(pasta_ / "bin" / id, corpo);
    return Assistente{.id = id,
                      .nome = id,
                      .comando = id,
                      .args = {},
                      .icone = "kimi",
                      .verificacao = std::move(verificacao),
                      .login = std::move(login),
                      .instalacao = Instalacao{.todos = {"t"}, .macos = {}, .windows = {}, .linux = {}}};
  }
  teste::PastaTemporaria pasta_;
  cvl::teste::VariaveisDeAmbiente ambiente_;
};

// The list keeps catalogue order, one result per entry, installed or not.
TEST_F(ComProgramas, ListsInstallAndAccountStateInCatalogueOrder) {
  const auto marca = pasta_ / "checou";
  const std::vector<Assistente> catalogo = {
      entrada("ligado", "echo '{\"loggedIn\":true,\"email\":\"a@b\"}'", {"auth", "status"}),
      entrada("sem-check", "touch '" + marca.string() + "'", {}),
      entrada("ausente", "exit 3", {"status"}),
      entrada("quebrado", "", {"status"}),
  };
  // Makes "quebrado" exist on PATH as a folder, so the lookup must go past it.
  std::filesystem::create_directories(pasta_ / "bin" / "quebrado");  // a folder does not count as installed
  const auto lista = listar_assistentes(catalogo);
  ASSERT_EQ(lista.size(), 4u);
  EXPECT_TRUE(lista[0].instalado);
  EXPECT_EQ(lista[0].vinculo, (Vinculo{Estado::vinculada, "a@b"}));
  EXPECT_TRUE(lista[1].instalado);
  // An entry with no check command stays unknown even though installed.
  EXPECT_EQ(lista[1].vinculo, Vinculo{});
  // The script would create the marker if run, so its absence shows that no process was started.
  EXPECT_FALSE(std::filesystem::exists(marca));  // no check, no process
  // The script exits with 3 whatever its arguments, and any nonzero code reads as ausente.
  EXPECT_EQ(lista[2].vinculo, (Vinculo{Estado::ausente, std::nullopt}));
  EXPECT_FALSE(lista[3].instalado);
  EXPECT_EQ(lista[3].vinculo, Vinculo{});
  // Install lines are given even for an entry that is not installed, taken from the common list.
  EXPECT_EQ(lista[3].instalacao, (std::vector<std::string>{"t"}));
}

// A non-empty Linux list replaces the common one; an empty one falls back to it.
TEST(LinhasDeInstalacao, PreferTheLinuxListOverTheCommonOne) {
  EXPECT_EQ(
      linhas_de_instalacao(Instalacao{.todos = {"t"}, .macos = {"m"}, .windows = {"w"}, .linux = {"l"}}),
      (std::vector<std::string>{"l"}));
  EXPECT_EQ(linhas_de_instalacao(Instalacao{.todos = {"t"}, .macos = {"m"}, .windows = {"w"}, .linux = {}}),
            (std::vector<std::string>{"t"}));
  const auto padrao = assistentes_padrao();
  EXPECT_EQ(linhas_de_instalacao(padrao[0].instalacao),
            (std::vector<std::string>{"npm install -g @anthropic-ai/claude-code"}));
  // The fifth catalogue entry declares two install lines for this platform.
  EXPECT_EQ(linhas_de_instalacao(padrao[4].instalacao).size(), 2u);
}

// An entry must be in the catalogue, declare login arguments and be installed. Each missing
// condition has its own error code and details.
TEST_F(ComProgramas, ConnectsOnlyAnEntryWithALoginThatIsInstalled) {
  const auto registro = pasta_ / "login";
  const std::vector<Assistente> catalogo = {
      entrada("com-login", "echo \"$@\" > '" + registro.string() + "'; exit 9", {}, {"auth", "login"}),
      entrada("sem-login", "exit 0", {}),
      entrada("faltando", "", {}, {"login"}),
  };
  struct Caso {
    std::string id;
    std::optional<CodigoDeErro> codigo;
    std::map<std::string, std::string, std::less<>> detalhes;
  };
  const std::vector<Caso> casos = {
      {"com-login", std::nullopt, {}},
      {"sem-login", CodigoDeErro::invalid_argument, {{"message", "este assistente nao declara login"}}},
      {"faltando", CodigoDeErro::assistant_failed, {{"assistente", "faltando"}}},
      {"nenhum", CodigoDeErro::invalid_argument, {{"assistente", "nenhum"}}},
  };
  for (const auto& caso : casos) {
    auto r = conectar_assistente(catalogo, caso.id);
    if (!caso.codigo) {
      EXPECT_TRUE(r.has_value()) << caso.id;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << caso.id;
    EXPECT_EQ(r.error().code, *caso.codigo) << caso.id;
    EXPECT_EQ(r.error().details, caso.detalhes) << caso.id;
  }
  // The script wrote its arguments, which shows that the declared login arguments reached the
  // program unchanged.
  EXPECT_EQ(teste::ler_arquivo(registro), "auth login\n");
}

}  // namespace
}  // namespace cvl::ai
