// The readers of an assistant's standard output: its lines, its streamed JSON events and their texts.
#include "cvl/ai/eventos.hpp"

#include <unistd.h>

#include <cerrno>

#include "cvl/core/ferramentas.hpp"
#include "cvl/core/json.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::ai {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The byte that begins every sequence limpar_escapes removes.
constexpr char kEsc = '\x1b';

// Null for a value that is not an object, or for a missing key. Callers can therefore chain
// look-ups on any JSON without first checking its kind. The pointer points into `objeto`.
const json* membro(const json& objeto, std::string_view nome) {
  if (!objeto.is_object()) return nullptr;
  auto it = objeto.find(nome);
  return it == objeto.end() ? nullptr : &*it;
}

// The first block of `conteudo` whose "type" is the text `tipo`.
const json* primeiro_bloco(const json& conteudo, std::string_view tipo) {
  // Blocks that are not objects, or whose "type" is missing or not a string, are passed over. Only
  // the first match is ever used; when nothing matches the result is null.
  for (const auto& bloco : conteudo) {
    const json* t = membro(bloco, "type");
    if (t != nullptr && t->is_string() && t->get_ref<const std::string&>() == tipo) return &bloco;
  }
  return nullptr;
}

// The "content" list of the line's "message", or null.
const json* conteudo_da_mensagem(const json& valor) {
  const json* mensagem = membro(valor, "message");
  if (mensagem == nullptr) return nullptr;
  const json* conteudo = membro(*mensagem, "content");
  if (conteudo == nullptr || !conteudo->is_array()) return nullptr;
  return conteudo;
}

// From an "assistant" line, the first tool_use block becomes an event only when its name begins
// with kPrefixoDasFerramentas, so calls to other tools are not reported. A block without a text
// "id" is dropped too. The event's name is the part after the prefix.
std::optional<EventoDoAssistente> evento_de_ferramenta(const json& valor) {
  const json* conteudo = conteudo_da_mensagem(valor);
  if (conteudo == nullptr || conteudo->empty()) return std::nullopt;
  const json* bloco = primeiro_bloco(*conteudo, "tool_use");
  if (bloco == nullptr) return std::nullopt;
  auto nome = texto_do_campo(bloco, "name");
  if (!nome || !nome->starts_with(kPrefixoDasFerramentas)) return std::nullopt;
  auto id = texto_do_campo(bloco, "id");
  if (!id) return std::nullopt;
  // "input" may be missing or not an object; banco and sql are then none, with no error.
  const json* entrada = membro(*bloco, "input");
  EventoFerramenta evento{.id = std::move(*id),
                          .nome = nome->substr(kPrefixoDasFerramentas.size()),
                          .banco = texto_do_campo(entrada, "banco"),
                          .sql = texto_do_campo(entrada, "sql"),
                          .escrita = false};
  // Whether the call writes is judged from the name with its prefix already removed.
  evento.escrita = ferramenta_escreve(evento.nome);
  return evento;
}

// From a "user" line, the first tool_result block, tied back to its call by tool_use_id. A string
// content is the summary as is. A list's "text" blocks are joined with LF, and its other blocks
// are dropped. Any other value is dumped as compact JSON.
std::optional<EventoDoAssistente> evento_de_retorno(const json& valor) {
  const json* conteudo = conteudo_da_mensagem(valor);
  if (conteudo == nullptr) return std::nullopt;
  const json* bloco = primeiro_bloco(*conteudo, "tool_result");
  if (bloco == nullptr) return std::nullopt;
  auto id = texto_do_campo(bloco, "tool_use_id");
  if (!id) return std::nullopt;
  const json* resultado = membro(*bloco, "content");
  if (resultado == nullptr) return std::nullopt;
  std::string resumo;
  if (resultado->is_string()) {
    resumo = resultado->get<std::string>();
  } else if (resultado->is_array()) {
    const auto textos = textos_dos_blocos(*resultado);
    for (std::size_t i = 0; i < textos.size(); ++i) {
      if (i > 0) resumo += '\n';
      resumo += textos[i];
    }
  } else {
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    resumo = resultado->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return EventoRetorno{.id = std::move(*id), .resumo = std::move(resumo)};
}

// A "result" line always gives an event. It is a failure only when "is_error" is the boolean true;
// otherwise it is the final answer. A missing or non-text "result" gives an empty text.
std::optional<EventoDoAssistente> evento_de_resultado(const json& valor) {
  std::string texto = texto_do_campo(&valor, "result").value_or("");
  const json* erro = membro(valor, "is_error");
  if (erro != nullptr && erro->is_boolean() && erro->get<bool>()) return EventoFalha{std::move(texto)};
  return EventoFinal{std::move(texto)};
}

}  // namespace

// A null `valor` gives none, so a missing parent needs no check at the call. A field that is
// present but not a string, such as a number or null, also counts as absent.
std::optional<std::string> texto_do_campo(const json* valor, std::string_view nome) {
  if (valor == nullptr) return std::nullopt;
  const json* campo = membro(*valor, nome);
  if (campo == nullptr || !campo->is_string()) return std::nullopt;
  return campo->get<std::string>();
}

// Keeps, in order, the string "text" of each block that has one; a value that is not an array
// gives an empty list.
std::vector<std::string> textos_dos_blocos(const json& blocos) {
  std::vector<std::string> textos;
  if (!blocos.is_array()) return textos;
  for (const auto& bloco : blocos) {
    if (auto texto = texto_do_campo(&bloco, "text")) textos.push_back(std::move(*texto));
  }
  return textos;
}

// One line of the streamed output, trimmed and parsed as JSON. A line that does not parse, has no
// text "type" or has any other type gives no event, so stray output is skipped instead of ending
// the run.
std::optional<EventoDoAssistente> evento_da_linha(std::string_view linha) {
  const auto lido = ler_json(aparar(linha));
  if (!lido) return std::nullopt;
  const json& valor = *lido;
  auto tipo = texto_do_campo(&valor, "type");
  if (!tipo) return std::nullopt;
  if (*tipo == "assistant") return evento_de_ferramenta(valor);
  if (*tipo == "user") return evento_de_retorno(valor);
  if (*tipo == "result") return evento_de_resultado(valor);
  return std::nullopt;
}

// Each kind becomes one object tagged by "kind", with its keys in the order written here. A
// missing banco or sql becomes JSON null instead of being left out.
std::string json_do_evento(const EventoDoAssistente& evento) {
  ordered_json objeto = std::visit(
      [](const auto& e) -> ordered_json {
        using E = std::decay_t<decltype(e)>;
        auto opcional = [](const std::optional<std::string>& t) {
          return t ? ordered_json(*t) : ordered_json();
        };
        if constexpr (std::is_same_v<E, EventoFerramenta>) {
          return {{"kind", "ferramenta"},   {"id", e.id},
                  {"nome", e.nome},         {"banco", opcional(e.banco)},
                  {"sql", opcional(e.sql)}, {"escrita", e.escrita}};
        } else if constexpr (std::is_same_v<E, EventoRetorno>) {
          return {{"kind", "retorno"}, {"id", e.id}, {"resumo", e.resumo}};
        } else if constexpr (std::is_same_v<E, EventoFinal>) {
          return {{"kind", "final"}, {"texto", e.texto}};
        } else {
          return {{"kind", "falha"}, {"mensagem", e.mensagem}};
        }
      },
      evento);
  // Compact, on one line, with invalid UTF-8 replaced, so each event is one message on the
  // channel.
  return objeto.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A failed send is ignored; the run goes on.
void enviar_evento(shell::Canal& eventos, const EventoDoAssistente& evento) {
  (void)eventos.enviar(json_do_evento(evento));
}

// Copies whole characters and drops terminal sequences. ESC [ runs up to its final byte. ESC ]
// runs up to BEL or ESC \. Any other ESC takes the one character after it with it. For example,
// "\x1b[31mok\x1b[0m" gives "ok".
std::string limpar_escapes(std::string_view texto) {
  std::string limpo;
  limpo.reserve(texto.size());
  std::size_t i = 0;
  // The length of the whole character at `j` (1 for a byte that starts none).
  auto largura = [&](std::size_t j) { return decodificar_utf8(texto.substr(j)).tamanho; };
  while (i < texto.size()) {
    if (texto[i] != kEsc) {
      const std::size_t n = largura(i);
      limpo.append(texto.substr(i, n));
      i += n;
      continue;
    }
    // An ESC that is the last byte is dropped.
    if (i + 1 >= texto.size()) break;  // a lone ESC at the end
    const char seguinte = texto[i + 1];
    i += 2;
    if (seguinte == '[') {
      // Up to and including the final byte, U+0040 to U+007E; other characters are multi-byte or lower.
      while (i < texto.size()) {
        const unsigned char c = static_cast<unsigned char>(texto[i++]);
        // A sequence that never reaches a final byte swallows the rest of the text.
        if (c >= 0x40 && c <= 0x7e) break;
      }
    } else if (seguinte == ']') {
      while (i < texto.size()) {
        const char c = texto[i++];
        if (c == '\x07') break;
        // Without BEL or ESC \, the sequence runs to the end of the text. Any other ESC inside it
        // is consumed as part of it.
        if (c == kEsc && i < texto.size() && texto[i] == '\\') {
          ++i;
          break;
        }
      }
    } else {
      // ESC and the one character after it (whole, if it is multi-byte).
      i += largura(i - 1) - 1;
    }
  }
  return limpo;
}

// Lines that are not valid UTF-8 are skipped whole, not repaired; reading goes on until a valid
// line or the end.
std::optional<std::string> LeitorDeLinhas::proxima() {
  while (auto linha = proxima_bruta()) {
    if (eh_utf8_valido(*linha)) return linha;
  }
  return std::nullopt;
}

// Buffers the reads in pendente_ and gives each line without its LF or a trailing CR. procurado_
// is where the next LF search begins, so bytes already searched are not searched again.
std::optional<std::string> LeitorDeLinhas::proxima_bruta() {
  char bloco[8192];
  while (true) {
    const auto fim = pendente_.find('\n', procurado_);
    // A line may have maxima_ bytes at most. With maxima_ = 4, "abcd\n" passes with fim = 4, while
    // "abcde\n" has fim = 5 and is refused.
    if (fim != std::string::npos && fim <= maxima_) {
      std::string linha = pendente_.substr(0, fim);
      pendente_.erase(0, fim + 1);
      procurado_ = 0;
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      return linha;
    }
    // This is reached only when no acceptable LF is buffered, so the short lines held here come
    // out first. Too long a line ends the reader for good, with longa_demais_ set.
    if (pendente_.size() > maxima_) {
      longa_demais_ = true;
      fim_ = true;
      pendente_ = std::string();
      return std::nullopt;
    }
    // At the end of input, leftover text without an LF is given once as a last line; after that
    // comes none.
    if (fim_) {
      if (pendente_.empty()) return std::nullopt;
      procurado_ = 0;
      return std::exchange(pendente_, std::string());
    }
    const ssize_t n = ::read(fd_, bloco, sizeof bloco);
    // Set to the old size before appending, so the next search looks only at the new bytes. The
    // one LF that could be missed would be a line already known to be too long.
    procurado_ = pendente_.size();
    if (n > 0) {
      pendente_.append(bloco, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      fim_ = true;
    }
  }
}

}  // namespace cvl::ai
