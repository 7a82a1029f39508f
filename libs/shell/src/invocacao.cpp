// One command call's answer, its channels and the run of its body.
#include "cvl/shell/invocacao.hpp"

#include <fmt/format.h>

namespace cvl::shell {

// Every copy of this Responder shares the slot, so between them the copies answer only once.
Responder::Responder(std::weak_ptr<PaginaWeb> pagina, Json id) : slot_(std::make_shared<Slot>()) {
  slot_->pagina = std::move(pagina);
  slot_->id = std::move(id);
}

bool Responder::entregar(bool ok, std::string json) const {
  // The exchange lets the first answer win even across threads, and any later one returns false.
  // An answer counts as given even when the page has already gone.
  if (slot_->respondido.exchange(true)) return false;
  if (auto pagina = slot_->pagina.lock()) pagina->responder(slot_->id, ok, std::move(json));
  return true;
}

bool Responder::resolver(std::string json) const {
  return entregar(true, std::move(json));
}
bool Responder::rejeitar(std::string json) const {
  return entregar(false, std::move(json));
}

bool Responder::rejeitar_com_texto(std::string_view texto) const {
  // The text becomes a JSON string, with invalid UTF-8 replaced.
  return entregar(false, Json(std::string(texto)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Responder::respondido() const {
  return slot_->respondido.load();
}

bool Canal::enviar(std::string json) {
  auto pagina = pagina_.lock();
  if (!pagina) return false;
  // Holding the lock while taking the index and queuing keeps the channel's messages in the queue
  // in the same order as their indices, which rise by one per message.
  std::lock_guard lock(ordem_);
  pagina->mensagem(id_, proximo_++, std::move(json));
  return true;
}

std::optional<std::uint64_t> ler_id_de_canal(const Json& valor) {
  // Only an object with exactly one member counts, and that member must be the channel key holding
  // an unsigned number. For example, {key: 3} gives 3, while an extra member, a negative number or
  // a string gives nullopt.
  if (!valor.is_object() || valor.size() != 1) return std::nullopt;
  auto it = valor.find(kChaveDeCanal);
  if (it == valor.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

Invocacao::Invocacao(std::string nome, Json argumentos, std::shared_ptr<const EstadoGerenciado> estados,
                     std::weak_ptr<PaginaWeb> pagina, Json id)
    : nome_(std::move(nome)),
      argumentos_(std::move(argumentos)),
      estados_(std::move(estados)),
      pagina_(pagina),
      responder_(std::move(pagina), std::move(id)) {}

void executar_comando(Invocacao& inv, CorpoDeComando corpo) {
  // A body that answered by itself has the last word. Otherwise the page gets a rejection, naming
  // the panic if there was one, so it is never left waiting.
  auto panico = rodar_protegido([&] { corpo(inv); });
  if (inv.responder().respondido()) return;
  if (panico) {
    inv.responder().rejeitar_com_texto(fmt::format("command `{}` panicked: {}", inv.nome(), *panico));
  } else {
    inv.responder().rejeitar_com_texto(fmt::format("command `{}` ended without an answer", inv.nome()));
  }
}

void lancar_comando(Runtime& runtime, Invocacao invocacao, CorpoDeComando corpo,
                    RecusaDeComando se_recusado) {
  // std::function needs a copyable callable: the invocation travels in a shared box, used by one task only.
  auto caixa = std::make_shared<Invocacao>(std::move(invocacao));
  auto tarefa = [caixa, corpo] { executar_comando(*caixa, corpo); };
  // A refused task never ran, so the invocation in the box is still unanswered. It is answered
  // here, through `se_recusado` when one is given, or else with the runtime's message (for example
  // `kOcupado`).
  if (auto lancada = runtime.lancar(std::move(tarefa)); !lancada) {
    if (se_recusado != nullptr) {
      se_recusado(*caixa, lancada.error());
    } else {
      caixa->responder().rejeitar_com_texto(
          fmt::format("command `{}` could not be started: {}", caixa->nome(), lancada.error().mensagem()));
    }
  }
}

std::string texto_de_comando_desconhecido(std::string_view nome) {
  return fmt::format("Command {} not found", nome);
}

void invocar(Despachante despachar, Invocacao invocacao) {
  // Kept before the call: an invocation that is not taken is dropped by the dispatcher.
  std::string nome = invocacao.nome();
  Responder responder = invocacao.responder();
  // A false return from the dispatcher means no command of that name was taken, and the saved
  // Responder still answers the page.
  if (!despachar(std::move(invocacao))) responder.rejeitar_com_texto(texto_de_comando_desconhecido(nome));
}

}  // namespace cvl::shell
