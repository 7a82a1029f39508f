// Against the real command-line assistants, only when a path to one is given: CVL_ASSISTENTE_REAL_<ID>
// (CLAUDE, CODEX, GEMINI, KIMI, OLLAMA) names the installed program, for example one installed from npm into
// a temporary folder. Offline and without an account, each must end cleanly on the "not logged in" road:
// the account check never reports a link, and a question fails with assistant_failed or answers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "apoio.hpp"
#include "cvl/ai/assistente.hpp"
#include "cvl/ai/execucao.hpp"
#include "cvl/ai/situacao.hpp"
#include "cvl/teste/ambiente.hpp"

namespace cvl::ai {
namespace {

class ProgramaReal : public ::testing::TestWithParam<std::string> {
 protected:
  // The built-in entry with the given program, or none when no path was given.
  std::optional<Assistente> entrada() const {
    std::string variavel = "CVL_ASSISTENTE_REAL_";
    for (char c : GetParam())
      variavel += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* caminho = std::getenv(variavel.c_str());
    if (caminho == nullptr || *caminho == '\0') return std::nullopt;
    auto achada = achar_assistente(assistentes_padrao(), GetParam());
    if (!achada) return std::nullopt;
    achada->comando = caminho;
    return *achada;
  }
};

class PaginaMuda final : public shell::PaginaWeb {
 public:
  void responder(const shell::Json&, bool, std::string) override {}
  void mensagem(std::uint64_t, std::uint64_t, std::string) override {}
};

TEST_P(ProgramaReal, EndsCleanlyWithoutAnAccount) {
  const auto assistente = entrada();
  if (!assistente) GTEST_SKIP() << "no path to the real " << GetParam();
  teste::PastaTemporaria casa;
  cvl::teste::VariaveisDeAmbiente ambiente;
  ambiente.definir("HOME", casa.caminho().string());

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
