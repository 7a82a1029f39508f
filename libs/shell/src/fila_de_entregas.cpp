// The ordered queue of answers and channel messages to the page, drained on the GTK main thread.
#include "cvl/shell/fila_de_entregas.hpp"

namespace cvl::shell {

void FilaDeEntregas::por(Entrega entrega) {
  bool pedir;
  {
    std::lock_guard lock(mutex_);
    fila_.push_back(std::move(entrega));
    // Only the first entry after a drain asks for a wake-up. Later entries ride on the one already
    // pending, so three quick puts cause one call to `acordar_`. That call is made outside the
    // lock.
    pedir = !acordada_;
    acordada_ = true;
  }
  if (pedir && acordar_) acordar_();
}

std::deque<Entrega> FilaDeEntregas::tirar_todas() {
  std::lock_guard lock(mutex_);
  // The flag is cleared under the same lock that `por` takes, so an entry put after this drain
  // asks for a new wake-up and is not stranded.
  acordada_ = false;
  return std::exchange(fila_, {});
}

void PaginaDaFila::responder(const Json& id, bool ok, std::string json) {
  // The id is serialised again with invalid UTF-8 replaced. `json` is pasted in as it is, so it
  // must already be valid JSON.
  std::string dados = "{\"id\":" + id.dump(-1, ' ', false, Json::error_handler_t::replace) +
                      (ok ? ",\"ok\":" : ",\"err\":") + json + "}";
  fila_.por({"resposta", std::move(dados)});
}

void PaginaDaFila::mensagem(std::uint64_t canal, std::uint64_t indice, std::string json) {
  fila_.por({"canal", "{\"canal\":" + std::to_string(canal) + ",\"indice\":" + std::to_string(indice) +
                          ",\"msg\":" + json + "}"});
}

}  // namespace cvl::shell
