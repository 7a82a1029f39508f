// The deadlines of database statements: the process's own, and a thread's while a scope lasts.
#include "cvl/core/prazo.hpp"

#include <atomic>

namespace cvl {
namespace {

// Millisecond counts, starting at the defaults of Prazos; atomic so any thread may read them while
// another calls definir_prazos.
std::atomic<std::chrono::milliseconds::rep> prazo_da_janela{Prazos{}.janela.count()};
std::atomic<std::chrono::milliseconds::rep> prazo_das_ferramentas{Prazos{}.ferramentas.count()};

// The innermost EscopoDePrazo alive on this thread, or null; each scope keeps the one it replaced.
thread_local const LimiteDeExecucao* limite_da_thread = nullptr;

}  // namespace

void definir_prazos(Prazos novos) {
  prazo_da_janela = novos.janela.count();
  prazo_das_ferramentas = novos.ferramentas.count();
}

Prazos prazos() {
  return Prazos{.janela = std::chrono::milliseconds(prazo_da_janela.load()),
                .ferramentas = std::chrono::milliseconds(prazo_das_ferramentas.load())};
}

LimiteDeExecucao limite_atual() {
  if (limite_da_thread != nullptr) return *limite_da_thread;
  return LimiteDeExecucao{.duracao = prazos().janela, .parada = {}};
}

// Scopes must end on the same thread in reverse order and must not move, since the thread keeps
// limite_'s address.
EscopoDePrazo::EscopoDePrazo(LimiteDeExecucao limite)
    : limite_(std::move(limite)), anterior_(limite_da_thread) {
  limite_da_thread = &limite_;
}

EscopoDePrazo::~EscopoDePrazo() {
  limite_da_thread = anterior_;
}

}  // namespace cvl
