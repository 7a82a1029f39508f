// Against the real command-line assistants, found on PATH as the program finds them: CI installs Claude Code,
// Codex and Gemini from npm (tests/assistentes-reais, pinned by its lock file) and puts them on this test's
// PATH. Without an account each must end cleanly on the "not logged in" road, touching no network: the
// account check never reports a link, and a question fails with assistant_failed or answers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "apoio.hpp"
#include "cvl/ai/assistente.hpp"
#include "cvl/ai/execucao.hpp"
#include "cvl/ai/executor.hpp"
#include "cvl/ai/situacao.hpp"
#include "cvl/teste/ambiente.hpp"

namespace cvl::ai {
namespace {

// Why CI installs no copy of an assistant, for the skip message.
const std::map<std::string, std::string, std::less<>> kForaDoCi = {
    {"kimi", "its npm package needs a newer Node than Debian's"},
    {"ollama", "it is not on npm"},
};

class ProgramaReal : public ::testing::TestWithParam<std::string> {};

class PaginaMuda final : public shell::PaginaWeb {
 public:
  void responder(const shell::Json&, bool, std::string) override {}
  void mensagem(std::uint64_t, std::uint64_t, std::string) override {}
};

TEST_P(ProgramaReal, EndsCleanlyWithoutAnAccount) {
  teste::PastaTemporaria casa;
  cvl::teste::VariaveisDeAmbiente ambiente;
  ambiente.definir("HOME", casa.caminho().string());
  // Offline, Codex waits for the network for ever even without an account; a provider whose key is not set
  // makes it stop at once, as an account that was never made.
  teste::escrever_arquivo(casa.caminho() / ".codex/config.toml",
                          "model_provider = \"sem-conta\"\n"
                          "[model_providers.sem-conta]\n"
                          "name = \"sem-conta\"\n"
                          "base_url = \"http://127.0.0.1:9/v1\"\n"
                          "env_key = \"CVL_CHAVE_QUE_NAO_HA\"\n");
  ambiente.definir("CVL_CHAVE_QUE_NAO_HA", std::nullopt);
  ambiente.definir("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");

  const auto assistente = achar_assistente(assistentes_padrao(), GetParam());
  ASSERT_TRUE(assistente);
  if (!localizar_executavel(assistente->comando)) {
    const auto motivo = kForaDoCi.find(GetParam());
    GTEST_SKIP() << GetParam() << " is not on PATH"
                 << (motivo == kForaDoCi.end() ? "" : ": CI does not install it, " + motivo->second);
  }

  const auto lista = listar_assistentes({*assistente});
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_TRUE(lista[0].instalado);
  EXPECT_NE(lista[0].vinculo.estado, Vinculo::Estado::vinculada);

  Execucoes execucoes("execucoes");
  auto pagina = std::make_shared<PaginaMuda>();
  shell::Canal canal(pagina, 1);
  const std::string configuracao =
      R"({"mcpServers":{"corvalen":{"headers":{"Authorization":"Bearer x"},"type":"http","url":"http://127.0.0.1:9/mcp"}}})";
  auto r = executar_pergunta(execucoes, *assistente, configuracao, "quantas tabelas?", canal);
  if (!r) {
    EXPECT_EQ(r.error().code, CodigoDeErro::assistant_failed);
  }
  EXPECT_TRUE(execucoes.travar()->empty());
}

INSTANTIATE_TEST_SUITE_P(Assistentes, ProgramaReal,
                         ::testing::Values("claude", "codex", "gemini", "kimi", "ollama"));

}  // namespace
}  // namespace cvl::ai
