// The restart: a forked child calls `reiniciar` on a shell that reports what it inherited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cvl/atualizacao/atualizador.hpp"

namespace cvl::atualizacao {
namespace {

// Runs `reiniciar("/bin/sh", {"-c", script})` in a child whose descriptors and signals are set up as a busy
// program's are; gives what the shell wrote.
std::string reiniciar_em_filho(const std::string& script) {
  int saida[2];
  EXPECT_EQ(::pipe2(saida, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(saida[1], 1);
    // Descriptors that the program left inheritable, and signal state that a new program must not get.
    ::dup(1);
    ::open("/dev/null", O_RDONLY);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t bloqueados;
    sigemptyset(&bloqueados);
    sigaddset(&bloqueados, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &bloqueados, nullptr);
    const Erro f = reiniciar("/bin/sh", {"-c", script});
    const std::string texto = "falhou: " + std::string(f.mensagem());
    (void)!::write(1, texto.data(), texto.size());
    ::_exit(3);
  }
  ::close(saida[1]);
  std::string lido;
  char bloco[512];
  for (ssize_t n; (n = ::read(saida[0], bloco, sizeof bloco)) > 0;)
    lido.append(bloco, static_cast<std::size_t>(n));
  ::close(saida[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lido;
  return lido;
}

TEST(Reinicio, TheNewProgramGetsOnlyTheStandardDescriptorsAndCleanSignals) {
  // `test -e` opens nothing, so every descriptor it finds was inherited.
  const std::string lido = reiniciar_em_filho(
      "for f in 0 1 2 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$f ] && printf '%s ' $f; done; echo;"
      " exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
  EXPECT_EQ(lido.substr(0, lido.find('\n')), "0 1 2 ") << lido;
  EXPECT_NE(lido.find("SigBlk:\t0000000000000000"), std::string::npos) << lido;
  EXPECT_NE(lido.find("SigIgn:\t0000000000000000"), std::string::npos) << lido;
}

TEST(Reinicio, AProgramThatCannotBeStartedIsAFailureAndThisProcessGoesOn) {
  const Erro f = reiniciar("/nao/existe/corvalen", {});
  EXPECT_EQ(f.code, CodigoDeErro::update_failed);
  EXPECT_EQ(f.mensagem().rfind("nao foi possivel reiniciar o programa: ", 0), 0u) << f.mensagem();
}

}  // namespace
}  // namespace cvl::atualizacao
