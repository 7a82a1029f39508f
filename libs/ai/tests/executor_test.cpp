/*
 * Checks two functions through real files and processes. localizar_executavel finds a program by
 * name among candidate folders: the home's .local/bin first, then the pieces of PATH in order.
 * executar_e_esperar runs a program and answers its standard output, its exit code and whether
 * time ran out, or an error when it cannot start. Each test sets HOME, PATH or the current folder
 * only for its own length, through VariaveisDeAmbiente and PastaTemporaria.
 */
#include "cvl/ai/executor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "apoio.hpp"
#include "cvl/teste/ambiente.hpp"

namespace cvl::ai {
namespace {

using teste::escrever_arquivo;
using teste::escrever_programa;
using teste::PastaTemporaria;

// Each case builds a few files under one folder ("casa" is HOME), sets PATH from folders of it, and looks a
// name up; `esperado` is relative to the folder ("" for none).
struct CasoDeBusca {
  // Shown by SCOPED_TRACE, so a failing expectation names the case it came from.
  const char* descricao;
  std::vector<std::string> executaveis;  // files with execute permission
  std::vector<std::string> outros;       // files without it
  std::vector<std::string> pastas;
  // For example "@/a:@/b" with the folder "/tmp/q" becomes "/tmp/q/a:/tmp/q/b".
  std::string path;  // ":"-separated; "@" stands for the folder
  // False unsets HOME, so the .local/bin candidate drops out and only PATH is searched.
  bool com_casa;
  std::string nome;  // "@" stands for the folder
  // Made absolute as the folder plus "/" plus this text before it is compared.
  std::string esperado;
};

TEST(LocalizarExecutavel, FollowsTheCandidateOrder) {
  const std::vector<CasoDeBusca> casos = {
      {"the home's .local/bin wins over PATH",
       {"casa/.local/bin/claude", "bin/claude"},
       {},
       {},
       "@/bin",
       true,
       "claude",
       "casa/.local/bin/claude"},
      {"without a home folder PATH is used",
       {"casa/.local/bin/claude", "bin/claude"},
       {},
       {},
       "@/bin",
       false,
       "claude",
       "bin/claude"},
      {"PATH in order", {"a/x", "b/x"}, {}, {}, "@/a:@/b", true, "x", "a/x"},
      {"a folder named like the program hides nothing",
       {"b/x"},
       {},
       {"a/x", "casa/.local/bin/x"},
       "@/a:@/b",
       true,
       "x",
       "b/x"},
      {"a file without execute permission hides nothing", {"b/x"}, {"a/x"}, {}, "@/a:@/b", true, "x", "b/x"},
      {"no .exe is added", {"bin/ollama.exe"}, {}, {}, "@/bin", true, "ollama", ""},
      {"empty PATH pieces are skipped", {}, {}, {}, "::", true, "cvl-nada", ""},
      {"an absolute name is itself, PATH unread",
       {"bin/x", "outra/x"},
       {},
       {},
       "@/outra",
       true,
       "@/bin/x",
       "bin/x"},
      {"an absolute name that is a folder is not found", {}, {}, {"bin/x"}, "", true, "@/bin/x", ""},
      {"a relative name with a slash is never found", {"bin/x"}, {}, {}, "@", true, "bin/x", ""},
      {"an empty name is never found", {}, {}, {}, "@/bin", true, "", ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.descricao);
    // A fresh folder for each case, so files from one case cannot satisfy the lookup of another.
    PastaTemporaria pasta;
    const std::string raiz = pasta.caminho().string();
    auto trocar = [&](std::string s) {
      // The search restarts after the text just put in, so an "@" inside the folder's own path is
      // never replaced a second time.
      for (auto p = s.find('@'); p != std::string::npos; p = s.find('@', p + raiz.size()))
        s.replace(p, 1, raiz);
      return s;
    };
    for (const auto& e : caso.executaveis)
      escrever_programa(pasta / e, "exit 0");
    for (const auto& o : caso.outros)
      escrever_arquivo(pasta / o, "");
    for (const auto& d : caso.pastas)
      std::filesystem::create_directories(pasta / d);
    cvl::teste::VariaveisDeAmbiente ambiente;
    // The home is never created for cases without .local/bin files; its absence must simply yield
    // nothing from that candidate.
    ambiente.definir("HOME", caso.com_casa ? std::optional<std::string>(raiz + "/casa") : std::nullopt);
    ambiente.definir("PATH", trocar(caso.path));
    const auto achado = localizar_executavel(trocar(caso.nome));
    if (caso.esperado.empty()) {
      // The streamed value is built only when the expectation fails, which is exactly when a value
      // exists to print.
      EXPECT_FALSE(achado.has_value()) << *achado;
    } else {
      ASSERT_TRUE(achado.has_value());
      EXPECT_EQ(*achado, raiz + "/" + caso.esperado);
    }
  }
}

// Even "." or empty PATH pieces, which shells read as the current folder, must not make a program
// in it visible.
TEST(LocalizarExecutavel, NeverLooksInTheCurrentFolder) {
  PastaTemporaria pasta;
  escrever_programa(pasta / "cvl-aqui", "exit 0");
  const auto antiga = std::filesystem::current_path();
  std::filesystem::current_path(pasta.caminho());
  cvl::teste::VariaveisDeAmbiente ambiente;
  ambiente.definir("HOME", std::nullopt);
  // Each value on its own: empty, only separators, only ".", and "." between a missing folder and
  // an empty piece.
  for (const char* path : {"", ":", ".", "/nada:.:"}) {
    ambiente.definir("PATH", path);
    EXPECT_FALSE(localizar_executavel("cvl-aqui").has_value()) << "PATH=" << path;
  }
  // Runs even after a failed EXPECT, since those do not end the test, so later tests keep the old
  // current folder.
  std::filesystem::current_path(antiga);
}

// The three cases cover standard error being left out of the output, a byte that is not valid text
// not coming back as it was written, and a death by signal.
TEST(ExecutarEEsperar, AnswersOutputAndCode) {
  struct Caso {
    std::string script;
    std::string saida;
    int codigo;
  };
  const std::vector<Caso> casos = {
      {"printf 'ok'; printf 'ignorado' >&2", "ok", 0},
      {"printf 'a\\377b'; exit 1",
       "a\xEF\xBF\xBD"
       "b",
       1},
      {"printf 'x'; kill -TERM $$", "x", 128 + SIGTERM},
  };
  for (const auto& caso : casos) {
    // No time limit is passed, so the default one applies; none of these scripts comes near it.
    auto r = executar_e_esperar("/bin/sh", {"-c", caso.script});
    ASSERT_TRUE(r.has_value()) << caso.script;
    EXPECT_EQ(r->saida, caso.saida) << caso.script;
    EXPECT_EQ(r->codigo, caso.codigo) << caso.script;
    EXPECT_FALSE(r->esgotado);
  }
}

TEST(ExecutarEEsperar, AProgramThatCannotStartIsAssistantFailed) {
  auto r = executar_e_esperar("/nao/existe/cvl", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::assistant_failed);
  // The text is the program's path, the system's description of errno, and the number of errno.
  EXPECT_EQ(r.error().mensagem(), "/nao/existe/cvl: No such file or directory (os error 2)");
}

// The time limit must end the child's whole process group, not just the child, even when a member
// ignores SIGTERM.
TEST(ExecutarEEsperar, EndsTheWholeGroupWhenTheTimeIsUp) {
  PastaTemporaria pasta;
  const auto arquivo = pasta / "neto";
  // A grandchild that ignores SIGTERM; the child holds both pipes.
  auto r = executar_e_esperar("/bin/sh",
                              {"-c",
                               "sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 30' sh \"$1\" &"
                               " while [ ! -s \"$1\" ]; do sleep 0.01; done; printf cedo; wait",
                               "sh", arquivo.string()},
                              std::chrono::seconds(2));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->esgotado);
  EXPECT_EQ(r->saida, "cedo");
  // The code comes from the child, which did not ignore SIGTERM.
  EXPECT_EQ(r->codigo, 128 + SIGTERM);
  const pid_t neto = teste::pid_do_arquivo(arquivo);
  ASSERT_GT(neto, 0);
  // The grandchild ignored SIGTERM, yet it must be gone once the call has returned.
  EXPECT_TRUE(teste::processo_acabou(neto));
}

// With both pipes closed, reading reaches end of file at once; the time limit must still bound the
// wait for the process itself.
TEST(ExecutarEEsperar, BoundsAChildThatClosedItsPipes) {
  auto r = executar_e_esperar("/bin/sh", {"-c", "exec >&- 2>&-; sleep 30"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->esgotado);
}

}  // namespace
}  // namespace cvl::ai
