// The task runtime: a pool of worker threads that runs detached jobs.
//
// It is elastic: a job handed in while every worker is busy gets a new worker, so a job that holds its worker
// for minutes (a device scan, a file dialog, an assistant run) never delays the others; a worker that has
// been idle for `ocioso` retires, down to `minimo`. A runtime made with a `maximo` grows no further: jobs
// handed in past it wait for a worker to be free, at most `fila_maxima` of them; one more is refused as busy.
// Jobs run in no particular order and nothing waits for them. A job is run inside `rodar_protegido`: a panic
// or stray exception ends that job only.
//
// Thread-safe: `lancar` may be called from any thread, also from inside a job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>

#include "cvl/core/erro.hpp"

namespace cvl::shell {

// The "message" of a job refused because the runtime is at its maximum with its line full.
inline constexpr std::string_view kOcupado = "ocupado: chamadas demais ao mesmo tempo; tente de novo";

class Runtime {
 public:
  struct Opcoes {
    std::size_t minimo = 0;  // workers kept however long they idle
    std::chrono::milliseconds ocioso{std::chrono::seconds(30)};
    std::size_t maximo = static_cast<std::size_t>(-1);       // workers at most
    std::size_t fila_maxima = static_cast<std::size_t>(-1);  // jobs waiting for a worker at most
  };

  explicit Runtime(Opcoes opcoes);
  Runtime() : Runtime(Opcoes{}) {}
  // Lets the jobs already handed in finish, then waits for every worker to end.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Hands `tarefa` to a worker, starting one when none is free. When no worker can be started (the system
  // gives no thread), fails with `permission_denied` whose "message" is the system's text of the error, and
  // the job is not run; when `maximo` workers are busy and `fila_maxima` jobs wait already, fails with
  // `invalid_argument` whose "message" is `kOcupado`, and the job is not run.
  Resultado<void> lancar(std::function<void()> tarefa);

  // Workers alive now (busy or idle).
  std::size_t trabalhadores() const;

 private:
  void trabalhar();

  const Opcoes opcoes_;
  mutable std::mutex mutex_;
  std::condition_variable ha_tarefa_;
  std::condition_variable acabou_;
  std::deque<std::function<void()>> fila_;
  std::size_t vivos_ = 0;
  std::size_t ociosos_ = 0;
  bool parando_ = false;
};

// The shared runtime's bounds: far more commands at once than the window ever runs (each scan, file dialog or
// assistant run holds one worker for as long as it lasts), so that no blocked command starves another, but
// a burst of calls can take neither every thread the system gives nor unbounded memory: past them a call is
// answered as busy.
inline constexpr std::size_t kTrabalhadoresDoRuntime = 64;
inline constexpr std::size_t kEsperaDoRuntime = 1024;

// The process's one shared runtime (at most `kTrabalhadoresDoRuntime` workers and `kEsperaDoRuntime` waiting
// jobs), made at the first call (once, whichever thread calls first) and never destroyed: the program ends
// with `_exit` while its workers may still run.
Runtime& runtime_compartilhado();

}  // namespace cvl::shell
