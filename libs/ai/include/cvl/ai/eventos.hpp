// What an assistant's standard output becomes: lines, the events of a program that streams JSON, and texts
// without terminal escape sequences.
//
// `LeitorDeLinhas` belongs to the one thread that reads the output; everything else is a pure function and
// may run on any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cvl/shell/invocacao.hpp"

namespace cvl::ai {

// A tool call of the assistant to one of our tools; `nome` without the "mcp__corvalen__" prefix.
struct EventoFerramenta {
  std::string id;
  std::string nome;
  std::optional<std::string> banco;
  std::optional<std::string> sql;
  bool escrita = false;  // nome is a tool that writes (`ferramenta_escreve`)
  friend bool operator==(const EventoFerramenta&, const EventoFerramenta&) = default;
};

// What a tool call gave back; `id` is that of its EventoFerramenta.
struct EventoRetorno {
  std::string id;
  std::string resumo;
  friend bool operator==(const EventoRetorno&, const EventoRetorno&) = default;
};

// The assistant's final answer.
struct EventoFinal {
  std::string texto;
  friend bool operator==(const EventoFinal&, const EventoFinal&) = default;
};

// A final result that the assistant marked as an error.
struct EventoFalha {
  std::string mensagem;
  friend bool operator==(const EventoFalha&, const EventoFalha&) = default;
};

using EventoDoAssistente = std::variant<EventoFerramenta, EventoRetorno, EventoFinal, EventoFalha>;

// The prefix of our tools' names as an assistant sees them: "mcp__", the server name "corvalen", "__".
inline constexpr std::string_view kPrefixoDasFerramentas = "mcp__corvalen__";

// The event of one line of a "fluxo-json" program, or none.
std::optional<EventoDoAssistente> evento_da_linha(std::string_view linha);

// The event's object on the channel: compact, "kind" first, then its keys in declared order.
std::string json_do_evento(const EventoDoAssistente& evento);

// Sends the event as one message; a page that no longer listens loses it, and nothing else happens.
void enviar_evento(shell::Canal& eventos, const EventoDoAssistente& evento);

// The member `nome` of `valor` when `valor` is an object and the member a text.
std::optional<std::string> texto_do_campo(const nlohmann::json* valor, std::string_view nome);

// The text member "text" of each block that has one, in order.
std::vector<std::string> textos_dos_blocos(const nlohmann::json& blocos);

// `texto` without terminal escape sequences (CSI, OSC ended by BEL or ESC "\", and ESC with one character).
// Never longer than `texto`.
std::string limpar_escapes(std::string_view texto);

// The longest line of a child's output that is read; past it the reading stops.
inline constexpr std::size_t kLinhaMaxima = 16u << 20;

// The lines of a child's output, read through an 8 KiB buffer as they come: cut at "\n" (a "\r" before it
// goes too); the last piece counts without a "\n"; a line that is not valid UTF-8 is skipped. A line longer
// than `maxima` bytes ends the reading (`longa_demais`), so an endless line never fills the memory. Does not
// own the descriptor.
class LeitorDeLinhas {
 public:
  explicit LeitorDeLinhas(int fd, std::size_t maxima = kLinhaMaxima) : fd_(fd), maxima_(maxima) {}

  // The next line; none once the output has ended (or reading it failed other than by an interruption), or
  // a line was too long.
  std::optional<std::string> proxima();

  // True once reading stopped at a line longer than the bound.
  bool longa_demais() const { return longa_demais_; }

 private:
  std::optional<std::string> proxima_bruta();

  int fd_;
  std::size_t maxima_;
  bool longa_demais_ = false;
  std::string pendente_;
  std::size_t procurado_ = 0;  // pendente_ holds no "\n" before this
  bool fim_ = false;
};

}  // namespace cvl::ai
