// The catalogue of command-line assistants: the five built-in entries, merged with the user's file
// $HOME/.config/corvalen/assistentes.toml, which is only ever read.
//
// Nothing is cached: every command loads the catalogue afresh, so an edited file counts at the next call. A
// file that is missing, unreadable or not exactly of the expected shape is ignored whole and silently. Pure
// functions of their input and the file; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"

namespace cvl::ai {

// How a run reads the assistant's standard output.
enum class Formato { fluxo_json, texto };
// How a run hands the system prompt over: as its own argument ("{especialista}") or in front of the question.
enum class ModoDeInstrucao { por_flag, no_corpo };

// Install command lines, one per step, in the order the user runs them.
struct Instalacao {
  std::vector<std::string> todos;
  std::vector<std::string> macos;
  std::vector<std::string> windows;
  std::vector<std::string> linux;

  friend bool operator==(const Instalacao&, const Instalacao&) = default;
};

// One catalogue entry. `args` is the argument template of a question: an element that is exactly "{prompt}",
// "{mcp}", "{ferramentas}" or "{especialista}" is replaced by the run, every other one passed as written.
struct Assistente {
  std::string id;  // compared byte for byte
  std::string nome;
  std::string comando;  // a bare name found by `localizar_executavel`, or an absolute path
  std::vector<std::string> args{};
  std::string icone;
  Formato formato = Formato::texto;
  ModoDeInstrucao instrucao = ModoDeInstrucao::no_corpo;
  std::vector<std::string> verificacao{};  // arguments of the account check; empty: none
  std::vector<std::string> login{};        // arguments of the login command; empty: none
  Instalacao instalacao{};

  friend bool operator==(const Assistente&, const Assistente&) = default;
};

// A fresh copy of the five built-in entries: claude, codex, gemini, kimi, ollama.
std::vector<Assistente> assistentes_padrao();

// The largest catalogue file read, and how deep its tables, arrays and dotted keys may nest: the TOML reader
// recurses once per level, so a deeper text is refused before it reaches it.
inline constexpr std::size_t kTamanhoMaximoDoCatalogo = std::size_t{1} << 20;
inline constexpr std::size_t kProfundidadeMaximaDoCatalogo = 64;

// The entries of a catalogue file's text, or why it is not a valid catalogue: larger than
// kTamanhoMaximoDoCatalogo, nested deeper than kProfundidadeMaximaDoCatalogo, not UTF-8, not TOML, a repeated
// key, a missing required key, a value of the wrong kind, an unknown formato or instrucao. Keys the records
// do not name are ignored; a record may also be an array of its values in field order.
[[nodiscard]] std::expected<std::vector<Assistente>, std::string> ler_catalogo(std::string_view texto);

// The built-ins with the file's entries merged in: a file entry with a built-in id takes that position
// whole (left-out fields take the record defaults); new ids follow in file order; of repeated ids only the
// first counts.
std::vector<Assistente> mesclar_catalogo(std::vector<Assistente> padrao,
                                         const std::vector<Assistente>& arquivo);

// The user's catalogue file: the home folder's .config/corvalen/assistentes.toml; none without a home folder.
std::optional<std::filesystem::path> arquivo_do_catalogo();

// The merged catalogue of the user's file; the built-ins alone when the file cannot be used (missing, not a
// regular file, unreadable, larger than kTamanhoMaximoDoCatalogo, or not a valid catalogue). Never fails and
// never waits on the file.
std::vector<Assistente> carregar_assistentes();

// A copy of the entry whose id is `id`, or invalid_argument with the detail assistente = id (also, with a
// "message", when its comando holds a NUL, which no program name can).
Resultado<Assistente> achar_assistente(const std::vector<Assistente>& catalogo, std::string_view id);

}  // namespace cvl::ai
