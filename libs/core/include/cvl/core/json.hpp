// Reading JSON that comes from outside the process (an assistant's lines, the MCP body, the harness's lines,
// the update manifest, the report queue, the report store's answers). nlohmann's parser sets no nesting
// limit, and a value that nests without bound later kills the process in a step that recurses (a dump, a
// copy, a comparison): every reader goes through `ler_json`, which refuses a text nested deeper than
// `kProfundidadeMaximaDoJson` before anything is built, so no value of ours nests deeper than that.
//
// Pure functions: any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace cvl {

// How deep arrays and objects may nest in JSON from outside.
inline constexpr std::size_t kProfundidadeMaximaDoJson = 127;

// The byte offset of the first "[" or "{" of `json` that opens a level past `limite`, if any. Brackets inside
// strings are not nesting. Only the brackets are looked at: the text need not be valid JSON.
std::optional<std::size_t> aninhamento_excessivo(std::string_view json,
                                                 std::size_t limite = kProfundidadeMaximaDoJson);

// Why a text was not taken as one JSON value.
struct FalhaDoJson {
  enum class Tipo { sintaxe, aninhamento };
  Tipo tipo = Tipo::sintaxe;
  // The byte at which reading stopped (for `aninhamento`, the bracket that opened one level too many).
  std::size_t byte = 0;
  // The reader's own description of a syntax error. It quotes the bytes around the fault, so it may only go
  // back to the peer that sent them, never into a log, a report or a stored text.
  std::string do_leitor;
};

// What went wrong, quoting nothing of the text: "aninhamento acima de 127 niveis no byte 161",
// "JSON invalido no byte 3".
std::string descrever(const FalhaDoJson& falha);

namespace interno {
// nlohmann's exception text without its tag ("[json.exception.parse_error.101] ").
std::string texto_do_leitor(std::string_view what);
}  // namespace interno

// One JSON value of `texto` (white space around it allowed, nothing else), or why not. `vigia` is nlohmann's
// parser callback, for a caller that watches keys as they come; a value it discards is the caller's to check.
template <typename J = nlohmann::json>
std::expected<J, FalhaDoJson> ler_json(std::string_view texto,
                                       const typename J::parser_callback_t& vigia = nullptr) {
  if (const auto onde = aninhamento_excessivo(texto)) {
    return std::unexpected(
        FalhaDoJson{.tipo = FalhaDoJson::Tipo::aninhamento, .byte = *onde, .do_leitor = {}});
  }
  try {
    return J::parse(texto.begin(), texto.end(), vigia);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(FalhaDoJson{
        .tipo = FalhaDoJson::Tipo::sintaxe, .byte = e.byte, .do_leitor = interno::texto_do_leitor(e.what())});
  } catch (const nlohmann::json::exception& e) {
    // A number too large for a double is out_of_range.
    return std::unexpected(FalhaDoJson{
        .tipo = FalhaDoJson::Tipo::sintaxe, .byte = 0, .do_leitor = interno::texto_do_leitor(e.what())});
  }
}

}  // namespace cvl
