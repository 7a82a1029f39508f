/*
 * Tests for starting an assistant program. Placeholders in the argument template are filled, the
 * system prompt is placed by instruction mode, and the allowed tools are listed. A private working
 * folder is chosen, and the program's output is turned into an answer and page messages. The
 * ComOFalso fixture runs a fake assistant that follows a JSON-lines script named by
 * CVL_FALSO_ROTEIRO, with TMPDIR pointing at a temporary folder.
 */
#include "cvl/ai/execucao.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "apoio.hpp"
#include "cvl/ai/especialista.hpp"
#include "cvl/ai/eventos.hpp"
#include "cvl/core/ferramentas.hpp"
#include "cvl/teste/ambiente.hpp"

namespace cvl::ai {
namespace {

// Only an element that is exactly a placeholder is replaced. {prompt} inside a longer element or
// written with a space stays literal, and {especialista} becomes the whole specialist prompt.
TEST(MontarArgumentos, ReplacesOnlyWholePlaceholderElements) {
  const Substituicoes valores{.prompt = "P", .mcp = "/tmp/.tmpAbc123", .ferramentas = "F"};
  const auto args = montar_argumentos({"{prompt}", "--mcp-config", "{mcp}", "{ferramentas}",
                                       "--prompt={prompt}", "{ prompt}", "{especialista}", ""},
                                      valores);
  EXPECT_EQ(args, (std::vector<std::string>{"P", "--mcp-config", "/tmp/.tmpAbc123", "F", "--prompt={prompt}",
                                            "{ prompt}", prompt_do_especialista(), ""}));
}

TEST(MontarArgumentos, KeepsAQuestionThatLooksLikeAnOptionFromBeingReadAsOne) {
  struct Caso {
    std::vector<std::string> modelo;
    std::string pergunta;
    std::string esperado;
  };
  // A question starting with - gets a leading space only when the element before the placeholder
  // is an option such as -p or --prompt. After a plain word, after --, or with nothing before it,
  // the question passes unchanged. A dash later in the text needs nothing.
  const std::vector<Caso> casos = {
      {{"-p", "{prompt}"}, "-h", " -h"},
      {{"--prompt", "{prompt}"}, "--version", " --version"},
      {{"-p", "{prompt}"}, "quanto - ha", "quanto - ha"},
      {{"run", "{prompt}"}, "-h", "-h"},
      {{"--", "{prompt}"}, "-h", "-h"},
      {{"{prompt}"}, "-h", "-h"},
  };
  for (const auto& caso : casos) {
    const auto args =
        montar_argumentos(caso.modelo, Substituicoes{.prompt = caso.pergunta, .mcp = "", .ferramentas = ""});
    EXPECT_EQ(args.back(), caso.esperado) << caso.modelo.front() << " " << caso.pergunta;
  }
}

TEST(PromptDaPergunta, PutsTheSystemPromptInFrontOnlyInTheBody) {
  // By flag the question goes alone. In the body the specialist prompt comes first, followed by a
  // --- separator set between blank lines, and then the question.
  EXPECT_EQ(prompt_da_pergunta(ModoDeInstrucao::por_flag, "quantas?"), "quantas?");
  EXPECT_EQ(prompt_da_pergunta(ModoDeInstrucao::no_corpo, "quantas?"),
            prompt_do_especialista() + "\n\n---\n\nquantas?");
}

// The six tools appear in kFerramentas order, each with the mcp__corvalen__ prefix, separated by
// single spaces.
TEST(ListaDeFerramentas, NamesTheSixToolsAsAnAssistantSeesThem) {
  EXPECT_EQ(lista_de_ferramentas(),
            "mcp__corvalen__contexto_atual mcp__corvalen__listar_bancos mcp__corvalen__listar_tabelas "
            "mcp__corvalen__descrever_tabela mcp__corvalen__consultar mcp__corvalen__escrever");
}

TEST(ListaDeFerramentas, PermitsExactlyTheToolsOfTheSharedList) {
  std::string esperada;
  for (const auto& f : kFerramentas) {
    if (!esperada.empty()) esperada += ' ';
    esperada += std::string(kPrefixoDasFerramentas) + std::string(f.nome);
  }
  EXPECT_EQ(lista_de_ferramentas(), esperada);
}

TEST(PastaDosAssistentes, UsesOnlyAPrivateFolderOfOurs) {
  teste::PastaTemporaria tmp;
  cvl::teste::VariaveisDeAmbiente ambiente;
  ambiente.definir("TMPDIR", tmp.caminho().string());
  // The shared folder is corvalen-assistentes directly under TMPDIR, and the first call creates it
  // with mode 0700.
  const auto comum = tmp / "corvalen-assistentes";

  auto pasta = pasta_dos_assistentes();
  ASSERT_TRUE(pasta.has_value());
  EXPECT_EQ(*pasta, comum);
  struct stat st {};
  ASSERT_EQ(::stat(comum.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A shared one that others may write, or a link, is passed over for the per-user folder.
  ::chmod(comum.c_str(), 0777);
  auto outra = pasta_dos_assistentes();
  ASSERT_TRUE(outra.has_value());
  EXPECT_NE(*outra, comum);
  EXPECT_EQ(outra->filename(), "corvalen-assistentes");
  EXPECT_EQ(::lstat(outra->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A directory symlink in the shared folder's place is passed over too, and the same per-user
  // folder is returned again.
  std::filesystem::remove(comum);
  std::filesystem::create_directory(tmp / "alvo");
  std::filesystem::create_directory_symlink(tmp / "alvo", comum);
  auto de_novo = pasta_dos_assistentes();
  ASSERT_TRUE(de_novo.has_value());
  EXPECT_EQ(*de_novo, *outra);

  // With no safe place at all the run cannot start.
  ::chmod(outra->c_str(), 0777);
  auto nenhuma = pasta_dos_assistentes();
  ASSERT_FALSE(nenhuma.has_value());
  EXPECT_EQ(nenhuma.error().code, CodigoDeErro::assistant_failed);
  EXPECT_NE(nenhuma.error().mensagem().find("corvalen-assistentes"), std::string::npos);

  // One that others may only read is no safe place either, and the refusal says so.
  ::chmod(outra->c_str(), 0750);
  auto lida_por_outros = pasta_dos_assistentes();
  ASSERT_FALSE(lida_por_outros.has_value());
  EXPECT_NE(lida_por_outros.error().mensagem().find("outros podem ler ou escrever nela"), std::string::npos)
      << lida_por_outros.error().mensagem();
}

// The shell script would touch the file named by $1. A cancel made before iniciar makes it fail
// with assistant_failed and an empty message without starting the shell, so the marker never
// appears.
TEST(Execucao, ACancelBeforeTheStartKeepsTheChildFromStarting) {
  teste::PastaTemporaria pasta;
  const auto marca = pasta / "rodou";
  Execucao execucao;
  execucao.cancelar();
  auto r = execucao.iniciar("/bin/sh", {"-c", "touch \"$1\"", "sh", marca.string()}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::assistant_failed);
  EXPECT_EQ(r.error().mensagem(), "");
  EXPECT_FALSE(std::filesystem::exists(marca));
  execucao.cancelar();  // nothing to stop, twice over
}

// A page that keeps every message of every channel.
class PaginaDeTeste final : public shell::PaginaWeb {
 public:
  void responder(const shell::Json&, bool, std::string) override {}
  // mensagem and mensagens lock the same mutex, and mensagens returns a copy, so the test can read
  // while messages are still being added.
  void mensagem(std::uint64_t, std::uint64_t, std::string json) override {
    std::lock_guard lock(mutex_);
    mensagens_.push_back(std::move(json));
  }
  std::vector<std::string> mensagens() {
    std::lock_guard lock(mutex_);
    return mensagens_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> mensagens_;
};

class ComOFalso : public ::testing::Test {
 protected:
  void SetUp() override {
    ambiente_.definir("TMPDIR", tmp_.caminho().string());
    ambiente_.definir("CVL_FALSO_ROTEIRO", (tmp_ / "roteiro.jsonl").string());
  }
  // Writes the script before each run. Every call reuses the same Execucoes, page and channel 1,
  // so page messages accumulate across the calls of one test.
  Resultado<std::string> rodar(Formato formato, const std::string& roteiro) {
    teste::escrever_arquivo(tmp_ / "roteiro.jsonl", roteiro);
    const Assistente entrada{.id = "falso",
                             .nome = "Falso",
                             .comando = CVL_ASSISTENTE_FALSO,
                             .args = {"{prompt}"},
                             .icone = "kimi",
                             .formato = formato};
    return executar_pergunta(execucoes_, entrada, "{}", "pergunta", canal_);
  }
  teste::PastaTemporaria tmp_;
  cvl::teste::VariaveisDeAmbiente ambiente_;
  Execucoes execucoes_{"execucoes"};
  std::shared_ptr<PaginaDeTeste> pagina_ = std::make_shared<PaginaDeTeste>();
  shell::Canal canal_{pagina_, 1};
};

// The answer loses the escapes, the invalid line and the CR of CR LF, keeps the blank line, and
// has no trailing line end. It is sent once as a final event, and no run is left in execucoes_
// afterwards.
TEST_F(ComOFalso, AnswersAllTheLinesOfAPlainTextProgramCleaned) {
  teste::escrever_arquivo(tmp_ / "saida", "\x1b[1mnegrito\x1b[0m\r\n\r\n\xff ruim\nsem fim");
  auto r = rodar(Formato::texto, R"({"saida_arquivo": ")" + (tmp_ / "saida").string() + "\"}\n");
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(*r, "negrito\n\nsem fim");
  EXPECT_EQ(pagina_->mensagens(),
            (std::vector<std::string>{R"({"kind":"final","texto":"negrito\n\nsem fim"})"}));
  EXPECT_TRUE(execucoes_.travar()->empty());
}

// Text that is not JSON is skipped, and each result is sent as a final event when it arrives. The
// answer is the last one, and output with no result gives an empty answer rather than an error.
TEST_F(ComOFalso, AnswersTheLastFinalOfAStreamingProgram) {
  auto r = rodar(Formato::fluxo_json, R"({"saida": "texto solto\n{\"type\":\"result\",\"result\":\"um\"}\n"}
{"resultado": "dois"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "dois");
  EXPECT_EQ(pagina_->mensagens(), (std::vector<std::string>{R"({"kind":"final","texto":"um"})",
                                                            R"({"kind":"final","texto":"dois"})"}));
  auto vazio = rodar(Formato::fluxo_json, R"({"saida": "nada\n"})");
  ASSERT_TRUE(vazio.has_value());
  EXPECT_EQ(*vazio, "");
}

TEST_F(ComOFalso, FailsWithTheCleanedErrorsOfAFailingExit) {
  struct Caso {
    std::string roteiro;
    std::string mensagem;
  };
  // The error message is the program's stderr with escapes and surrounding white space removed. A
  // kill by signal still gives assistant_failed, with an empty message.
  const std::vector<Caso> casos = {
      {R"({"erros": "  \u001b[31mlimite de uso\u001b[0m\n"}
{"sair": 2})",
       "limite de uso"},
      {"{\"saida\": \"x\"}\n{\"sinal\": 9}", ""},
      {"{\"erros\": \"ruim \\u00e9\"}\n{\"sair\": 1}", "ruim \xc3\xa9"},
  };
  for (const auto& caso : casos) {
    auto r = rodar(Formato::texto, caso.roteiro);
    ASSERT_FALSE(r.has_value()) << caso.roteiro;
    EXPECT_EQ(r.error().code, CodigoDeErro::assistant_failed);
    EXPECT_EQ(r.error().mensagem(), caso.mensagem);
  }
  // Errors that are not UTF-8 are kept, with replacement characters.
  teste::escrever_arquivo(tmp_ / "erros",
                          "a\xff"
                          "b\n");
  auto r = rodar(Formato::texto, R"({"erros_arquivo": ")" + (tmp_ / "erros").string() + "\"}\n{\"sair\": 1}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().mensagem(),
            "a\xEF\xBF\xBD"
            "b");
}

// A command that cannot be found fails with its name in the details under the assistente key, and
// leaves no corvalen-assistentes folder in TMPDIR.
TEST_F(ComOFalso, RefusesAProgramThatIsNotThere) {
  const Assistente entrada{.id = "x", .nome = "X", .comando = "cvl-nao-ha", .args = {}, .icone = "kimi"};
  auto r = executar_pergunta(execucoes_, entrada, "{}", "p", canal_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::assistant_failed);
  EXPECT_EQ(r.error().details, (decltype(r.error().details){{"assistente", "cvl-nao-ha"}}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.caminho()) ||
              !std::filesystem::exists(tmp_ / "corvalen-assistentes"));
}

// A catalogue entry whose program lies in a folder that others may write (a 1777 one like /tmp, or one
// open to the group or to others), or whose link ends in such a folder, is refused with a clear error and
// never started; one in a folder only we may write runs.
TEST_F(ComOFalso, RefusesAProgramInAFolderOthersMayWrite) {
  struct Caso {
    const char* pasta;
    mode_t modo;
    bool por_ligacao;  // the entry names a link in a safe folder that points into this one
    bool aceito;
  };
  // Modes 1777, 0777, 0775 and 0757 each let someone other than the owner write. In the link case
  // the link sits in a safe folder, so only its target's folder makes it unsafe.
  const Caso casos[] = {
      {"segura", 0755, false, true},       {"aberta-1777", 01777, false, false},
      {"aberta-0777", 0777, false, false}, {"grupo-0775", 0775, false, false},
      {"outros-0757", 0757, false, false}, {"ligada-1777", 01777, true, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.pasta);
    const auto pasta = tmp_ / caso.pasta;
    const auto marca = tmp_ / (std::string(caso.pasta) + ".rodou");
    // The program only touches a marker file, so whether it ran is read from the marker's
    // existence.
    teste::escrever_programa(pasta / "assistente", "touch '" + marca.string() + "'");
    ASSERT_EQ(::chmod(pasta.c_str(), caso.modo), 0);
    auto programa = pasta / "assistente";
    if (caso.por_ligacao) {
      std::filesystem::create_directories(tmp_ / "ligacoes");
      programa = tmp_ / "ligacoes" / caso.pasta;
      std::filesystem::create_symlink(pasta / "assistente", programa);
    }
    const Assistente entrada{
        .id = "x", .nome = "X", .comando = programa.string(), .args = {}, .icone = "kimi"};
    auto r = executar_pergunta(execucoes_, entrada, "{}", "p", canal_);
    EXPECT_EQ(std::filesystem::exists(marca), caso.aceito);
    if (caso.aceito) continue;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, CodigoDeErro::assistant_failed);
    // The error names the program as the entry gives it, which is the link's path in the link
    // case, and the unsafe folder it resolves into.
    EXPECT_EQ(r.error().mensagem(), "o programa " + programa.string() +
                                        " esta numa pasta que outros podem alterar: " + pasta.string());
  }
}

}  // namespace
}  // namespace cvl::ai
