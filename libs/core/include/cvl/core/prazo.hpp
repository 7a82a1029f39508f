// How long a database statement may run before it is stopped, and what may stop it sooner.
//
// The limit belongs to the thread that runs a call: a scope (`EscopoDePrazo`) sets it for the calls made
// inside it, and a thread with no scope runs under the window's duration. The engine reads it when it opens a
// connection. The two durations are process-wide, set once at start (the defaults are the program's; a test
// harness may shorten them) and read from any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace cvl {

struct Prazos {
  // Statements of the window's commands.
  std::chrono::milliseconds janela{120'000};
  // Statements of the MCP server's tools.
  std::chrono::milliseconds ferramentas{30'000};
};

void definir_prazos(Prazos prazos);
Prazos prazos();

struct LimiteDeExecucao {
  std::chrono::milliseconds duracao;
  // A stop request ends a running statement at once (the MCP client went away).
  std::stop_token parada;
};

// The limit of the calls on this thread: the innermost scope's, else the window's duration with no stop.
LimiteDeExecucao limite_atual();

// Sets the limit of the calls made on this thread until it ends; scopes nest.
class EscopoDePrazo {
 public:
  explicit EscopoDePrazo(LimiteDeExecucao limite);
  ~EscopoDePrazo();
  EscopoDePrazo(const EscopoDePrazo&) = delete;
  EscopoDePrazo& operator=(const EscopoDePrazo&) = delete;

 private:
  LimiteDeExecucao limite_;
  const LimiteDeExecucao* anterior_;
};

}  // namespace cvl
