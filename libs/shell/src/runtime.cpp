// The task runtime's elastic pool of worker threads.
#include "cvl/shell/runtime.hpp"

#include <pthread.h>

#include <thread>

#include "cvl/core/panico.hpp"

namespace cvl::shell {

Runtime::Runtime(Opcoes opcoes) : opcoes_(opcoes) {}

Runtime::~Runtime() {
  std::unique_lock lock(mutex_);
  parando_ = true;
  ha_tarefa_.notify_all();
  acabou_.wait(lock, [this] { return vivos_ == 0; });
}

namespace {

Erro recusada(const std::error_code& erro, std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::permission_denied, erro.message(), onde);
}

}  // namespace

Resultado<void> Runtime::lancar(std::function<void()> tarefa) {
  std::lock_guard lock(mutex_);
  // Jobs that a free worker takes at once do not wait.
  if (fila_.size() >= ociosos_ && fila_.size() - ociosos_ >= opcoes_.fila_maxima &&
      vivos_ >= opcoes_.maximo) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument, std::string(kOcupado)));
  }
  fila_.push_back(std::move(tarefa));
  // Every idle worker is already spoken for by a job waiting in the queue: grow, unless at the maximum.
  if (fila_.size() > ociosos_ && vivos_ < opcoes_.maximo) {
    try {
      std::thread([this] { trabalhar(); }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: the job is taken back, so it never runs after its caller was told it failed.
      fila_.pop_back();
      return std::unexpected(recusada(e.code()));
    }
    ++vivos_;  // the new worker waits for this lock before it counts itself out
  } else {
    ha_tarefa_.notify_one();
  }
  return {};
}

std::size_t Runtime::trabalhadores() const {
  std::lock_guard lock(mutex_);
  return vivos_;
}

void Runtime::trabalhar() {
  pthread_setname_np(pthread_self(), "cvl-tarefa");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (fila_.empty()) {
      if (parando_) break;
      ++ociosos_;
      bool chegou = ha_tarefa_.wait_for(lock, opcoes_.ocioso, [this] { return !fila_.empty() || parando_; });
      --ociosos_;
      if (!chegou && vivos_ > opcoes_.minimo) break;
      continue;
    }
    std::function<void()> tarefa = std::move(fila_.front());
    fila_.pop_front();
    lock.unlock();
    rodar_protegido(tarefa);
    tarefa = nullptr;  // the job's captures die on this worker, outside the lock
    lock.lock();
  }
  --vivos_;
  acabou_.notify_all();
}

Runtime& runtime_compartilhado() {
  // A function-local static is made once even when two threads get here first together.
  static Runtime* runtime = new Runtime(Runtime::Opcoes{.minimo = 2,
                                                        .ocioso = std::chrono::seconds(30),
                                                        .maximo = kTrabalhadoresDoRuntime,
                                                        .fila_maxima = kEsperaDoRuntime});
  return *runtime;
}

}  // namespace cvl::shell
