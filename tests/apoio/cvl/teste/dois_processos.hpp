// Test support for what two of the program's processes share: one piece of work run at once in a forked
// child and in the test's own process, as two windows, or the window and a harness, run it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace cvl::teste {

// Runs `corpo(true)` in a forked child while `corpo(false)` runs here, each giving how many of its steps
// failed. Gives this process's count and the child's (capped at 255; -1 when it could not be forked or did
// not exit). The child leaves with `_exit`, so nothing of the test's own runs there twice.
inline std::pair<int, int> nos_dois_processos(const std::function<int(bool no_filho)>& corpo) {
  const pid_t filho = ::fork();
  if (filho == 0) ::_exit(std::min(corpo(true), 255));
  const int aqui = corpo(false);
  int status = 0;
  if (filho < 0 || ::waitpid(filho, &status, 0) != filho || !WIFEXITED(status)) return {aqui, -1};
  return {aqui, WEXITSTATUS(status)};
}

}  // namespace cvl::teste
