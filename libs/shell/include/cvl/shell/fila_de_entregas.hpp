// The one ordered road from the command tasks to the page: every answer and channel message of a page load
// goes into its `FilaDeEntregas` in the order it happened, and the window's main thread takes them out and
// hands each to the page's delivery function, in that order.
//
// `PaginaDaFila` is the `Pagina` of one page load. Commands reach it from any worker thread; it only queues,
// and asks for a drain (`acordar`) when the queue goes from empty to not empty, so a burst of messages costs
// one wake-up of the main thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "cvl/shell/invocacao.hpp"

namespace cvl::shell {

// One delivery: `tipo` "resposta" with {id, ok|err}, or "canal" with {canal, indice, msg}; `dados` is that
// object's compact JSON text.
struct Entrega {
  std::string tipo;
  std::string dados;
};

class FilaDeEntregas {
 public:
  // `acordar` is called from the thread that queued, without the queue's lock, whenever the queue was empty
  // and a drain has not been asked for since the last `tirar_todas`.
  explicit FilaDeEntregas(std::function<void()> acordar) : acordar_(std::move(acordar)) {}
  FilaDeEntregas(const FilaDeEntregas&) = delete;
  FilaDeEntregas& operator=(const FilaDeEntregas&) = delete;

  void por(Entrega entrega);
  // Everything queued so far, oldest first; the next `por` asks for a drain again.
  std::deque<Entrega> tirar_todas();

 private:
  std::function<void()> acordar_;
  std::mutex mutex_;  // "entregas"
  std::deque<Entrega> fila_;
  bool acordada_ = false;
};

class PaginaDaFila final : public PaginaWeb {
 public:
  explicit PaginaDaFila(std::function<void()> acordar) : fila_(std::move(acordar)) {}

  void responder(const Json& id, bool ok, std::string json) override;
  void mensagem(std::uint64_t canal, std::uint64_t indice, std::string json) override;

  FilaDeEntregas& fila() { return fila_; }

 private:
  FilaDeEntregas fila_;
};

}  // namespace cvl::shell
