/*
 * Tests the process runner. rodar_processo runs a program to the end and returns its stdout,
 * stderr and Termino, or an error that tells a missing program from one that could not start; a
 * bare name is looked up on PATH but never in the current folder. Processo::iniciar starts a child
 * in its own session with default signals and only the three standard descriptors. The Processo
 * object lets the caller read stdout as it comes, take over the pipe, wait for a bounded time,
 * collect until a deadline, or end the whole process group, escalating to SIGKILL when the child
 * outlives the grace period.
 */
#include "cvl/core/processo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl {
namespace {

namespace fs = std::filesystem;

// Runs script through /bin/sh -c; the "sh" after it becomes $0, so resto lands in $1 onwards. A
// start failure is recorded as a test failure, and an empty SaidaDoProcesso comes back so the
// caller's checks can still run.
SaidaDoProcesso rodar_sh(const std::string& script, std::vector<std::string> resto = {}) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), resto.begin(), resto.end());
  auto r = rodar_processo("/bin/sh", args);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().texto());
  return r ? std::move(*r) : SaidaDoProcesso{};
}

using teste::PastaTemporaria;

void escrever_script(const fs::path& caminho, const std::string& corpo, fs::perms modo) {
  // The temporary ofstream is flushed and closed at the end of the statement, before the
  // permissions are set.
  std::ofstream(caminho) << "#!/bin/sh\n" << corpo << "\n";
  fs::permissions(caminho, modo);
}

TEST(Processo, KeepsStdoutStderrAndExitCodeApart) {
  const auto s = rodar_sh("printf 'out\\n'; printf 'err' >&2; exit 3");
  EXPECT_EQ(s.saida, "out\n");
  EXPECT_EQ(s.erros, "err");
  // Exit status 3 gives codigo 3 and sinal 0, and sucesso is false.
  EXPECT_EQ(s.termino, (Termino{.codigo = 3, .sinal = 0}));
  EXPECT_FALSE(s.termino.sucesso());
}

TEST(Processo, PassesEachArgumentWhole) {
  // Spaces, an empty argument, shell metacharacters, something that looks like an option and
  // non-UTF-8 bytes must each arrive as one untouched argument.
  const std::vector<std::string> args = {"a b", "", "'\"$HOME`x`;", "-n", "\xff\xfe"};
  const auto s = rodar_sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done", args);
  EXPECT_EQ(s.saida, "[a b][]['\"$HOME`x`;][-n][\xff\xfe]");
}

TEST(Processo, GivesTheChildAnEmptyStdin) {
  // cat returns at once only because stdin reads as end of file.
  const auto s = rodar_sh("cat; echo fim");
  EXPECT_EQ(s.saida, "fim\n");
}

TEST(Processo, DrainsBothPipesTogether) {
  // Each stream is far larger than a pipe buffer: draining one before the other would deadlock.
  const auto s = rodar_sh("head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; head -c 5 /dev/zero");
  // The last 5 bytes come after stderr was filled, which shows the child kept running.
  EXPECT_EQ(s.saida.size(), 3000005u);
  EXPECT_EQ(s.erros.size(), 3000000u);
}

TEST(Processo, ReportsASignalledChild) {
  // $$ is the shell itself, so it dies by SIGKILL; a child ended by a signal reports codigo -1.
  const auto s = rodar_sh("kill -KILL $$");
  EXPECT_EQ(s.termino.sinal, SIGKILL);
  EXPECT_EQ(s.termino.codigo, -1);
}

TEST(Processo, TellsAMissingFileFromOneThatCannotStart) {
  PastaTemporaria pasta;
  // Nothing exists in the fresh folder, so nao_encontrado is true.
  auto faltando = rodar_processo((pasta.caminho() / "nao-existe").string(), {});
  ASSERT_FALSE(faltando.has_value());
  EXPECT_TRUE(faltando.error().nao_encontrado());

  const auto sem_permissao = pasta.caminho() / "sem-x";
  // Readable but not executable, the script fails with EACCES, which is not "not found"; the text
  // ends with the errno number in parentheses.
  escrever_script(sem_permissao, "echo oi", fs::perms::owner_read | fs::perms::owner_write);
  auto negado = rodar_processo(sem_permissao.string(), {});
  ASSERT_FALSE(negado.has_value());
  EXPECT_FALSE(negado.error().nao_encontrado());
  EXPECT_EQ(negado.error().numero, EACCES);
  EXPECT_NE(negado.error().texto().find("(os error 13)"), std::string::npos);

  // The file is there but its interpreter is not: the system says ENOENT, yet the program exists.
  const auto sem_interprete = pasta.caminho() / "sem-interprete";
  std::ofstream(sem_interprete) << "#!" << (pasta.caminho() / "nao-ha-interprete").string() << "\n";
  fs::permissions(sem_interprete, fs::perms::owner_all);
  auto quebrado = rodar_processo(sem_interprete.string(), {});
  ASSERT_FALSE(quebrado.has_value());
  EXPECT_FALSE(quebrado.error().nao_encontrado());
  EXPECT_EQ(quebrado.error().texto(), "No such file or directory (os error 2)");
}

// Saves the working folder in SetUp and restores it in TearDown, so tests that change it or PATH
// leave nothing behind.
class ComPath : public ::testing::Test {
 protected:
  void SetUp() override { cwd_antigo_ = fs::current_path(); }
  void TearDown() override { fs::current_path(cwd_antigo_); }
  PastaTemporaria pasta_{"cvl-processo"};
  teste::VariaveisDeAmbiente ambiente_;

 private:
  fs::path cwd_antigo_;
};

TEST_F(ComPath, LooksABareNameUpOnPath) {
  // The script is found in bin despite the relative and empty entries ahead of it, and it gets its
  // full path as $0.
  const auto bin = pasta_.caminho() / "bin";
  fs::create_directory(bin);
  escrever_script(bin / "cvl-ola", "echo \"ola $0\"", fs::perms::owner_all);
  ambiente_.definir("PATH", "relativo::" + bin.string() + ":/bin");
  auto s = rodar_processo("cvl-ola", {});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->saida, "ola " + (bin / "cvl-ola").string() + "\n");
}

TEST_F(ComPath, NeverLooksInTheCurrentFolder) {
  escrever_script(pasta_.caminho() / "cvl-aqui", "echo aqui", fs::perms::owner_all);
  // The script now sits in the current folder, which TearDown restores.
  fs::current_path(pasta_.caminho());
  // An empty PATH, empty entries and "." would each mean the current folder to a shell, yet none
  // of them finds the script here.
  for (const char* path : {"", ":", ".", "/nada:.:"}) {
    ambiente_.definir("PATH", path);
    auto s = rodar_processo("cvl-aqui", {});
    ASSERT_FALSE(s.has_value()) << "PATH=" << path;
    EXPECT_TRUE(s.error().nao_encontrado());
  }
  // Spelled as a path it is the caller's choice, and runs.
  EXPECT_TRUE(rodar_processo("./cvl-aqui", {}).has_value());
}

TEST(Processo, StartsTheChildInItsOwnSessionWithDefaultSignals) {
  // SIGPIPE is ignored and SIGUSR1 blocked in the parent, so the child's masks show whether what
  // it inherits is reset.
  const auto antigo = std::signal(SIGPIPE, SIG_IGN);
  sigset_t bloqueado;
  sigset_t anterior;
  sigemptyset(&bloqueado);
  sigaddset(&bloqueado, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &bloqueado, &anterior);
  // Prints the shell's pid, field 6 of /proc stat (the session id), and the SigBlk and SigIgn
  // lines with spaces and tabs removed.
  const auto s = rodar_sh(
      "echo $$; cut -d' ' -f6 /proc/$$/stat; grep -E '^Sig(Ign|Blk)' /proc/$$/status | tr -d ' \\t'");
  pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  std::signal(SIGPIPE, antigo);
  EXPECT_EQ(s.termino, (Termino{.codigo = 0, .sinal = 0})) << s.erros;
  std::istringstream linhas(s.saida);
  std::string pid, sessao, blk, ign;
  linhas >> pid >> sessao >> blk >> ign;
  // A pid equal to its session id means the child leads a session of its own.
  EXPECT_EQ(pid, sessao);
  // Signals 1 to 31; from 32 on the C library keeps some for itself.
  auto padroes = [](const std::string& campo) {
    // substr(7) drops the seven-character "SigBlk:" or "SigIgn:" label before the hex mask is
    // read.
    return std::stoull(campo.substr(7), nullptr, 16) & 0x7fffffffu;
  };
  EXPECT_EQ(padroes(blk), 0u) << blk;
  EXPECT_EQ(padroes(ign), 0u) << ign;
}

TEST(Processo, LeavesNoDescriptorOpenInTheChild) {
  // No pipeline: while one runs, the shell itself holds its pipe's ends for a moment.
  const auto s = rodar_sh("ls /proc/$$/fd");
  // Only stdin, stdout and stderr may be open; a descriptor leaked from the parent would add a
  // number.
  EXPECT_EQ(s.saida, "0\n1\n2\n");
}

TEST(Processo, TerminatesTheWholeGroup) {
  PastaTemporaria pasta;
  const auto marca = pasta.caminho() / "neto-vivo";
  // The grandchild would write the mark after the group was told to end.
  auto p = Processo::iniciar(
      "/bin/sh",
      {"-c", "(sleep 1; touch \"$1\") & trap '' TERM; echo pronto; sleep 30", "sh", marca.string()});
  ASSERT_TRUE(p.has_value());
  char bloco[16];
  // Waiting for pronto ensures the trap is set before terminar sends SIGTERM.
  ASSERT_GT(::read(p->fd_da_saida(), bloco, sizeof bloco), 0);
  // The shell ignores SIGTERM, so after 300 ms terminar escalates and reports SIGKILL; the sleep
  // below outlasts the grandchild's 1 s delay.
  auto fim = p->terminar(std::chrono::milliseconds(300));
  ASSERT_TRUE(fim.has_value());
  EXPECT_EQ(fim->sinal, SIGKILL);
  ::usleep(1500 * 1000);
  EXPECT_FALSE(fs::exists(marca));

  // A plain sleep dies at the first SIGTERM, so that is the signal reported.
  auto q = Processo::iniciar("/bin/sleep", {"30"});
  ASSERT_TRUE(q.has_value());
  auto fim_q = q->terminar();
  ASSERT_TRUE(fim_q.has_value());
  EXPECT_EQ(fim_q->sinal, SIGTERM);
}

TEST(Processo, LetsTheCallerReadAsTheChildWrites) {
  // The child stays alive after its first line, so the read returns that line while the child
  // still runs.
  auto p = Processo::iniciar("/bin/sh", {"-c", "echo primeira; read x < /dev/null; sleep 30"});
  ASSERT_TRUE(p.has_value());
  char bloco[64];
  const ssize_t n = ::read(p->fd_da_saida(), bloco, sizeof bloco);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(bloco, static_cast<std::size_t>(n)), "primeira\n");
  // Dropping it unwaited ends the child: nothing is left behind.
  const pid_t pid = p->pid();
  { auto descartado = std::move(*p); }
  // kill with signal 0 only checks that the pid exists; it fails here because the child was ended
  // and reaped when the Processo was dropped.
  EXPECT_NE(::kill(pid, 0), 0);
}

// The child goes on only once the reader has seen its first line: a reader that got stdout only at the end
// would leave it waiting, and it would say "tarde".
TEST(Processo, HandsStdoutToTheReaderWhileTheChildRuns) {
  PastaTemporaria pasta;
  const std::string marca = (pasta.caminho() / "visto").string();
  auto p = Processo::iniciar("/bin/sh",
                             {"-c",
                              "echo um; echo erro >&2; i=0; while [ ! -e \"$1\" ] && [ $i -lt 400 ]; do "
                              "sleep 0.05; i=$((i + 1)); done; [ -e \"$1\" ] && echo dois || echo tarde",
                              "sh", marca});
  ASSERT_TRUE(p.has_value());
  std::string lido;
  // coletar hands each stdout chunk to the callback as it arrives, and the mark written after the
  // first line lets the child go on. Output given to the callback is not kept again in saida,
  // while stderr is still collected.
  auto s = p->coletar([&](std::string_view pedaco) {
    lido += pedaco;
    if (lido == "um\n") std::ofstream(marca).put('x');
  });
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(lido, "um\ndois\n");
  EXPECT_EQ(s->saida, "");
  EXPECT_EQ(s->erros, "erro\n");
  EXPECT_TRUE(s->termino.sucesso());
}

TEST(Processo, StartsTheChildInTheFolderItIsGiven) {
  PastaTemporaria pasta;
  auto p = Processo::iniciar("/bin/pwd", {}, OpcoesDeInicio{.pasta = pasta.caminho().string()});
  ASSERT_TRUE(p.has_value());
  auto s = p->coletar();
  ASSERT_TRUE(s.has_value());
  // The temporary folder may lie under a link, and /bin/pwd prints the resolved path, hence
  // canonical.
  EXPECT_EQ(s->saida, fs::canonical(pasta.caminho()).string() + "\n");
}

TEST(Processo, HandsAPipeOverWithoutClosingIt) {
  auto p = Processo::iniciar("/bin/sh", {"-c", "echo depois; sleep 30"});
  ASSERT_TRUE(p.has_value());
  // Taking the descriptor moves ownership: the Processo then shows -1, and a second take gets -1.
  const int fd = p->tomar_fd_da_saida();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(p->fd_da_saida(), -1);
  EXPECT_EQ(p->tomar_fd_da_saida(), -1);
  char bloco[16];
  // "depois" plus its newline is 7 bytes.
  EXPECT_EQ(::read(fd, bloco, sizeof bloco), 7);
  ASSERT_TRUE(p->terminar().has_value());
  EXPECT_TRUE(p->encerrado());
  // Ending the child left the handed-over descriptor open for its new owner, who reads the end.
  EXPECT_EQ(::read(fd, bloco, sizeof bloco), 0);
  EXPECT_EQ(::close(fd), 0);
}

TEST(Processo, WaitsABoundedTime) {
  auto p = Processo::iniciar("/bin/sleep", {"30"});
  ASSERT_TRUE(p.has_value());
  // A timeout gives a successful result holding an empty optional, and the child is still running.
  auto ainda = p->esperar_por(std::chrono::milliseconds(50));
  ASSERT_TRUE(ainda.has_value());
  EXPECT_FALSE(ainda->has_value());
  EXPECT_FALSE(p->encerrado());
  auto q = Processo::iniciar("/bin/sh", {"-c", "exit 4"});
  ASSERT_TRUE(q.has_value());
  std::optional<Termino> fim;
  // Polls in 200 ms steps until the child's Termino arrives.
  while (!fim) {
    auto r = q->esperar_por(std::chrono::milliseconds(200));
    ASSERT_TRUE(r.has_value());
    fim = *r;
  }
  EXPECT_EQ(*fim, (Termino{.codigo = 4, .sinal = 0}));
  EXPECT_TRUE(q->encerrado());
  // Once the child has been reaped, waiting again is an error.
  EXPECT_FALSE(q->esperar_por(std::chrono::milliseconds(1)).has_value());
}

TEST(Processo, CollectsUntilTheDeadlineAndThenEndsTheGroup) {
  struct Caso {
    const char* script;
    std::chrono::milliseconds limite;
    bool esgotado;
    std::string saida;
  };
  // esgotado marks a passed deadline, after which the group is ended with SIGTERM and termino is
  // not sucesso. The first row ends on its own, and the second sleeps past its 3 s.
  const Caso casos[] = {
      {"printf antes; printf erro >&2", std::chrono::seconds(30), false, "antes"},
      {"printf cedo; sleep 30", std::chrono::seconds(3), true, "cedo"},
      // Output that never pauses does not hold the deadline off.
      {"exec >/dev/null; while :; do echo fluxo >&2; done", std::chrono::milliseconds(300), true, ""},
      // Nothing left to read, yet the child still runs: the wait is bounded too.
      {"exec >&- 2>&-; sleep 30", std::chrono::milliseconds(200), true, ""},
  };
  for (const auto& caso : casos) {
    auto p = Processo::iniciar("/bin/sh", {"-c", caso.script});
    ASSERT_TRUE(p.has_value()) << caso.script;
    // With an empty callback, stdout is kept in saida.
    auto s = p->coletar({}, std::chrono::steady_clock::now() + caso.limite);
    ASSERT_TRUE(s.has_value()) << caso.script;
    EXPECT_EQ(s->esgotado, caso.esgotado) << caso.script;
    EXPECT_EQ(s->saida, caso.saida) << caso.script;
    EXPECT_EQ(s->termino.sucesso(), !caso.esgotado) << caso.script;
    EXPECT_EQ(s->termino.sinal, caso.esgotado ? SIGTERM : 0) << caso.script;
    EXPECT_TRUE(p->encerrado()) << caso.script;
  }
}

TEST(Processo, TerminatingKillsMembersThatOutliveTheChild) {
  PastaTemporaria pasta;
  const auto pid_do_neto = pasta.caminho() / "neto";
  // The child ends at SIGTERM at once; its grandchild ignores SIGTERM and would live on.
  auto p = Processo::iniciar(
      "/bin/sh",
      {"-c", "sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 30' sh \"$1\" & echo pronto; wait", "sh",
       pid_do_neto.string()});
  ASSERT_TRUE(p.has_value());
  char bloco[16];
  // Waiting for pronto and then for the pid file ensures the grandchild has set its trap before
  // terminar runs.
  ASSERT_GT(::read(p->fd_da_saida(), bloco, sizeof bloco), 0);
  pid_t neto = 0;
  while (neto == 0) {
    std::ifstream arquivo(pid_do_neto);
    // A file that is not yet written leaves neto at 0, so the loop retries every 10 ms.
    arquivo >> neto;
    if (neto == 0) ::usleep(10 * 1000);
  }
  auto fim = p->terminar(std::chrono::seconds(5));
  ASSERT_TRUE(fim.has_value());
  // The child exits at SIGTERM, so no escalation happens, yet the grandchild that ignores SIGTERM
  // must still be gone.
  EXPECT_EQ(fim->sinal, SIGTERM);
  // Not our child, so it cannot be reaped here: it is gone once init has reaped it.
  bool vivo = true;
  for (int i = 0; i < 500 && vivo; ++i) {
    std::ifstream estado("/proc/" + std::to_string(neto) + "/stat");
    std::string linha;
    std::getline(estado, linha);
    // A missing /proc entry gives an empty line, and state Z after the command name marks a
    // zombie; both count as gone. The loop waits up to 500 × 10 ms = 5 s.
    vivo = !linha.empty() && linha.find(") Z") == std::string::npos;
    if (vivo) ::usleep(10 * 1000);
  }
  EXPECT_FALSE(vivo);
}

}  // namespace
}  // namespace cvl
