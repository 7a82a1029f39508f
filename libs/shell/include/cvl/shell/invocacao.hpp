// One command call of the page, from its arrival to its answer, and the channels through which the command
// talks to the page while it runs.
//
// The page side is a `PaginaWeb`: the window (or the command harness) implements it and receives, in the
// order they happen, each call's answer and each channel message. An `Invocacao` carries the call's name, its
// arguments, the managed state and a `Responder` that settles the call exactly once: the first answer wins,
// and a command task that ends without answering (a panic among the ways) is answered with a text by
// `lancar_comando`. A `Canal` numbers its messages from 0 and hands them to the page in send order; a command
// sends its messages before it answers, so they reach the page before the answer. A page that has gone (its
// last owner dropped it) receives nothing: answers and messages for it are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/shell/estado_gerenciado.hpp"
#include "cvl/shell/runtime.hpp"

namespace cvl::shell {

using Json = nlohmann::ordered_json;

// The receiving end of one page. Called from any worker thread, possibly at once: implementations serialise
// their delivery, keeping the order of calls.
class PaginaWeb {
 public:
  virtual ~PaginaWeb() = default;
  // The call `id` settled: `ok` with the success value's JSON text, or failed with the rejection's JSON text
  // (an error record, or a JSON string of the shell's own text).
  virtual void responder(const Json& id, bool ok, std::string json) = 0;
  // Message number `indice` (from 0) of the channel `canal`, as compact JSON text.
  virtual void mensagem(std::uint64_t canal, std::uint64_t indice, std::string json) = 0;
};

// Settles one call. Copies share one answer slot; only the first answer reaches the page.
class Responder {
 public:
  Responder(std::weak_ptr<PaginaWeb> pagina, Json id);

  // The call's success with `json`, the answer's JSON text.
  bool resolver(std::string json) const;
  // The call's failure with `json`, an error record's JSON text.
  bool rejeitar(std::string json) const;
  // The call's failure with a text of the shell (sent as a JSON string).
  bool rejeitar_com_texto(std::string_view texto) const;

  bool respondido() const;

 private:
  bool entregar(bool ok, std::string json) const;

  // Its implicit destructor runs Json's, whose teardown of nested values may allocate.
  // NOLINTNEXTLINE(bugprone-exception-escape)
  struct Slot {
    std::weak_ptr<PaginaWeb> pagina;
    Json id;
    std::atomic<bool> respondido{false};
  };
  std::shared_ptr<Slot> slot_;
};

// A one-way channel from a running command to the page.
class Canal {
 public:
  Canal(std::weak_ptr<PaginaWeb> pagina, std::uint64_t id) : pagina_(std::move(pagina)), id_(id) {}
  Canal(const Canal&) = delete;
  Canal& operator=(const Canal&) = delete;

  // Hands `json` (one compact JSON value) to the page; false, and nothing else, when the page has gone.
  bool enviar(std::string json);
  std::uint64_t id() const { return id_; }

 private:
  std::weak_ptr<PaginaWeb> pagina_;
  std::uint64_t id_;
  std::mutex ordem_;  // numbering and delivery of one message happen together
  std::uint64_t proximo_ = 0;
};

// The channel handle that the page writes as an argument: {"__cvl_canal": <unsigned number>}.
inline constexpr std::string_view kChaveDeCanal = "__cvl_canal";
std::optional<std::uint64_t> ler_id_de_canal(const Json& valor);

class Invocacao {
 public:
  Invocacao(std::string nome, Json argumentos, std::shared_ptr<const EstadoGerenciado> estados,
            std::weak_ptr<PaginaWeb> pagina, Json id);
  Invocacao(Invocacao&&) = default;
  Invocacao& operator=(Invocacao&&) = default;
  Invocacao(const Invocacao&) = delete;
  Invocacao& operator=(const Invocacao&) = delete;

  const std::string& nome() const { return nome_; }
  const Json& argumentos() const { return argumentos_; }
  const EstadoGerenciado& estados() const { return *estados_; }
  const Responder& responder() const { return responder_; }

  // The channel `id` of this call's page.
  std::shared_ptr<Canal> canal(std::uint64_t id) const { return std::make_shared<Canal>(pagina_, id); }

 private:
  std::string nome_;
  Json argumentos_;
  std::shared_ptr<const EstadoGerenciado> estados_;
  std::weak_ptr<PaginaWeb> pagina_;
  Responder responder_;
};

// The body of one command: reads its state and arguments from the invocation and answers through its
// responder.
using CorpoDeComando = void (*)(Invocacao& invocacao);

// How a caller answers a call whose task the runtime refused (`Runtime::lancar`'s error).
using RecusaDeComando = void (*)(Invocacao& invocacao, const Erro& erro);

// Runs `corpo` on `runtime` as a detached task that owns the invocation. If the body returns or panics
// without having answered, the call is answered with a text; if the task cannot be started, by `se_recusado`
// (when none is given, with the text "command `<name>` could not be started: <message>").
void lancar_comando(Runtime& runtime, Invocacao invocacao, CorpoDeComando corpo,
                    RecusaDeComando se_recusado = nullptr);

// Runs `corpo` on the calling thread as `lancar_comando`'s task does: a body that returns or panics without
// having answered is answered with a text.
void executar_comando(Invocacao& invocacao, CorpoDeComando corpo);

// The shell's answer to a name that no command bears: "Command <name> not found".
std::string texto_de_comando_desconhecido(std::string_view nome);

// What the shell does with each call: offers it to `despachar`; when that does not take it, answers
// "Command <name> not found".
using Despachante = bool (*)(Invocacao invocacao);
void invocar(Despachante despachar, Invocacao invocacao);

}  // namespace cvl::shell
