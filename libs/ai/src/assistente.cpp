// The catalogue's reading: the built-in entries, the user's TOML file checked value by value, and the merge.
#include "cvl/ai/assistente.hpp"

#include <toml++/toml.h>

#include <utility>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"

#ifndef CVL_OLLAMA_INSTALL_URL
#error "CVL_OLLAMA_INSTALL_URL is set by the build"
#endif

namespace cvl::ai {
namespace {

Instalacao instalacao_comum(std::vector<std::string> linhas) {
  Instalacao i;
  i.todos = std::move(linhas);
  return i;
}

// Reading the file: each value is checked for its kind, as the records declare it.

using Lista = std::vector<std::string>;

std::optional<std::string> ler_texto(const toml::node& no) {
  if (const auto* t = no.as_string()) return t->get();
  return std::nullopt;
}

std::optional<Lista> ler_lista(const toml::node& no) {
  const auto* array = no.as_array();
  if (array == nullptr) return std::nullopt;
  Lista lista;
  for (const auto& elemento : *array) {
    auto texto = ler_texto(elemento);
    if (!texto) return std::nullopt;
    lista.push_back(std::move(*texto));
  }
  return lista;
}

std::optional<Formato> ler_formato(const toml::node& no) {
  auto texto = ler_texto(no);
  if (texto == "fluxo-json") return Formato::fluxo_json;
  if (texto == "texto") return Formato::texto;
  return std::nullopt;
}

std::optional<ModoDeInstrucao> ler_modo(const toml::node& no) {
  auto texto = ler_texto(no);
  if (texto == "por-flag") return ModoDeInstrucao::por_flag;
  if (texto == "no-corpo") return ModoDeInstrucao::no_corpo;
  return std::nullopt;
}

// A record's fields, in declared order: each reads one node into the record, false when the node is of the
// wrong kind. `obrigatorio` fields must be present.
template <typename R>
struct Campo {
  std::string_view chave;
  bool obrigatorio;
  bool (*ler)(const toml::node&, R&);
};

template <typename R>
using Campos = std::vector<Campo<R>>;

template <auto Membro, auto Leitor>
bool ler_em(const toml::node& no, auto& registro) {
  auto valor = Leitor(no);
  if (!valor) return false;
  registro.*Membro = std::move(*valor);
  return true;
}

// A record written as a table (keys by name, unknown keys ignored) or as an array of its values in field
// order (missing values at the end take their defaults).
template <typename R>
std::optional<R> ler_registro(const toml::node& no, const Campos<R>& campos) {
  R registro{};
  if (const auto* tabela = no.as_table()) {
    for (const auto& campo : campos) {
      const toml::node* valor = tabela->get(campo.chave);
      if (valor == nullptr) {
        if (campo.obrigatorio) return std::nullopt;
        continue;
      }
      if (!campo.ler(*valor, registro)) return std::nullopt;
    }
    return registro;
  }
  if (const auto* valores = no.as_array()) {
    if (valores->size() > campos.size()) return std::nullopt;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (i >= valores->size()) {
        if (campos[i].obrigatorio) return std::nullopt;
        continue;
      }
      if (!campos[i].ler(*valores->get(i), registro)) return std::nullopt;
    }
    return registro;
  }
  return std::nullopt;
}

const Campos<Instalacao>& campos_da_instalacao() {
  static const Campos<Instalacao> campos = {
      {"todos", false, ler_em<&Instalacao::todos, ler_lista>},
      {"macos", false, ler_em<&Instalacao::macos, ler_lista>},
      {"windows", false, ler_em<&Instalacao::windows, ler_lista>},
      {"linux", false, ler_em<&Instalacao::linux, ler_lista>},
  };
  return campos;
}

std::optional<Instalacao> ler_instalacao(const toml::node& no) {
  return ler_registro(no, campos_da_instalacao());
}

const Campos<Assistente>& campos_do_assistente() {
  static const Campos<Assistente> campos = {
      {"id", true, ler_em<&Assistente::id, ler_texto>},
      {"nome", true, ler_em<&Assistente::nome, ler_texto>},
      {"comando", true, ler_em<&Assistente::comando, ler_texto>},
      {"args", true, ler_em<&Assistente::args, ler_lista>},
      {"icone", true, ler_em<&Assistente::icone, ler_texto>},
      {"formato", false, ler_em<&Assistente::formato, ler_formato>},
      {"instrucao", false, ler_em<&Assistente::instrucao, ler_modo>},
      {"verificacao", false, ler_em<&Assistente::verificacao, ler_lista>},
      {"login", false, ler_em<&Assistente::login, ler_lista>},
      {"instalacao", false, ler_em<&Assistente::instalacao, ler_instalacao>},
  };
  return campos;
}

// What the TOML reader is spared: a text nested past the limit.

// The index just past the string that begins at `i` (basic or literal, on one line or several).
std::size_t apos_o_texto(std::string_view t, std::size_t i) {
  const char aspa = t[i];
  const std::string tripla(3, aspa);
  const bool multilinha = t.substr(i, 3) == tripla;
  i += multilinha ? 3 : 1;
  while (i < t.size()) {
    const char c = t[i];
    if (aspa == '"' && c == '\\') {
      i += 2;
    } else if (!multilinha && c == '\n') {
      return i;  // unended: the reader says so
    } else if (c == aspa && !multilinha) {
      return i + 1;
    } else if (c == aspa && t.substr(i, 3) == tripla) {
      i += 3;
      // Up to two more quotes still belong to the text.
      for (int extra = 0; extra < 2 && i < t.size() && t[i] == aspa; ++extra)
        ++i;
      return i;
    } else {
      ++i;
    }
  }
  return i;
}

// The byte at which `t` nests deeper than `limite`, if it does. A level is a table of a header or of a dotted
// key, or an array or inline table; strings and comments are skipped. It may count a level too many (the
// dot of a number), never one too few, so whatever it lets through the reader parses within the limit.
std::optional<std::size_t> aninhamento_do_toml(std::string_view t, std::size_t limite) {
  std::vector<std::size_t> abertos;  // the level of each open array or inline table
  std::size_t base = 0;              // the level of the last header's table
  std::size_t pontos = 0;            // dots since the last separator: the key's tables
  bool inicio = true;                // nothing but blanks since the line began
  auto nivel = [&] { return (abertos.empty() ? base : abertos.back()) + pontos; };
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = apos_o_texto(t, i);
      inicio = false;
      continue;
    }
    if (c == '#') {
      while (i < t.size() && t[i] != '\n')
        ++i;
      continue;
    }
    if (c == '\n') {
      pontos = 0;
      inicio = true;
    } else if (c == '[' && inicio && abertos.empty()) {
      // A header, [a.b] or [[a.b]]: its table is as deep as its parts (one more for an array of tables).
      const bool de_lista = t.substr(i, 2) == "[[";
      base = de_lista ? 2 : 1;
      pontos = 0;
      inicio = false;
      i += de_lista ? 2 : 1;
      while (i < t.size() && t[i] != ']' && t[i] != '\n') {
        if (t[i] == '"' || t[i] == '\'') {
          i = apos_o_texto(t, i);
          continue;
        }
        if (t[i] == '.' && ++base > limite) return i;
        ++i;
      }
      continue;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      inicio = false;
      if (c == '[' || c == '{') {
        if (nivel() + 1 > limite) return i;
        abertos.push_back(nivel() + 1);
        pontos = 0;
      } else if (c == ']' || c == '}') {
        if (!abertos.empty()) abertos.pop_back();
        pontos = 0;
      } else if (c == ',') {
        pontos = 0;
      } else if (c == '.') {
        ++pontos;
        if (nivel() > limite) return i;
      }
    }
    ++i;
  }
  return std::nullopt;
}

bool tem_id(const std::vector<Assistente>& lista, std::string_view id) {
  for (const auto& a : lista) {
    if (a.id == id) return true;
  }
  return false;
}

}  // namespace

std::vector<Assistente> assistentes_padrao() {
  std::vector<Assistente> lista;
  lista.push_back(Assistente{
      .id = "claude",
      .nome = "Claude Code",
      .comando = "claude",
      .args = {"-p", "{prompt}", "--output-format", "stream-json", "--verbose", "--mcp-config", "{mcp}",
               "--allowedTools", "{ferramentas}", "--append-system-prompt", "{especialista}"},
      .icone = "anthropic",
      .formato = Formato::fluxo_json,
      .instrucao = ModoDeInstrucao::por_flag,
      .verificacao = {"auth", "status"},
      .login = {"auth", "login"},
      .instalacao = instalacao_comum({"npm install -g @anthropic-ai/claude-code"}),
  });
  lista.push_back(Assistente{
      .id = "codex",
      .nome = "Codex",
      .comando = "codex",
      .args = {"exec", "--skip-git-repo-check", "{prompt}"},
      .icone = "openai",
      .login = {"login"},
      .instalacao = instalacao_comum({"npm install -g @openai/codex", "codex login"}),
  });
  lista.push_back(Assistente{
      .id = "gemini",
      .nome = "Gemini",
      .comando = "gemini",
      .args = {"--skip-trust", "-p", "{prompt}"},
      .icone = "google",
      .instalacao = instalacao_comum({"npm install -g @google/gemini-cli"}),
  });
  lista.push_back(Assistente{
      .id = "kimi",
      .nome = "Kimi",
      .comando = "kimi",
      .args = {"-p", "{prompt}"},
      .icone = "kimi",
      .login = {"login"},
      .instalacao = instalacao_comum({"npm install -g @moonshot-ai/kimi-code", "kimi login"}),
  });
  lista.push_back(Assistente{
      .id = "ollama",
      .nome = "Ollama",
      .comando = "ollama",
      .args = {"run", "llama3", "{prompt}"},
      .icone = "ollama",
      .instalacao =
          Instalacao{
              .todos = {},
              .macos = {"brew install ollama", "ollama pull llama3"},
              .windows = {"winget install Ollama.Ollama", "ollama pull llama3"},
              .linux = {std::string("curl -fsSL ") + CVL_OLLAMA_INSTALL_URL + " | sh", "ollama pull llama3"},
          },
  });
  return lista;
}

std::expected<std::vector<Assistente>, std::string> ler_catalogo(std::string_view texto) {
  if (texto.size() > kTamanhoMaximoDoCatalogo) {
    return std::unexpected("o catalogo passa de " + std::to_string(kTamanhoMaximoDoCatalogo) + " bytes");
  }
  if (!eh_utf8_valido(texto)) return std::unexpected("o catalogo nao e UTF-8");
  if (const auto onde = aninhamento_do_toml(texto, kProfundidadeMaximaDoCatalogo)) {
    return std::unexpected("o catalogo aninha mais de " + std::to_string(kProfundidadeMaximaDoCatalogo) +
                           " niveis no byte " + std::to_string(*onde));
  }
  toml::table documento;
  try {
    documento = toml::parse(texto);
  } catch (const toml::parse_error& e) {
    return std::unexpected("o catalogo nao e TOML valido na linha " + std::to_string(e.source().begin.line) +
                           ": " + std::string(e.description()));
  }
  std::vector<Assistente> entradas;
  const toml::node* lista = documento.get("assistente");
  if (lista == nullptr) return entradas;
  const auto* array = lista->as_array();
  if (array == nullptr) return std::unexpected("a chave assistente do catalogo nao e uma lista");
  for (const auto& no : *array) {
    auto entrada = ler_registro(no, campos_do_assistente());
    if (!entrada) {
      return std::unexpected("a entrada " + std::to_string(entradas.size() + 1) +
                             " do catalogo nao e valida");
    }
    entradas.push_back(std::move(*entrada));
  }
  return entradas;
}

std::vector<Assistente> mesclar_catalogo(std::vector<Assistente> padrao,
                                         const std::vector<Assistente>& arquivo) {
  for (auto& embutido : padrao) {
    for (const auto& entrada : arquivo) {
      if (entrada.id == embutido.id) {
        embutido = entrada;
        break;
      }
    }
  }
  for (const auto& entrada : arquivo) {
    if (!tem_id(padrao, entrada.id)) padrao.push_back(entrada);
  }
  return padrao;
}

std::optional<std::filesystem::path> arquivo_do_catalogo() {
  auto casa = pasta_pessoal();
  if (!casa) return std::nullopt;
  return *casa / ".config" / "corvalen" / "assistentes.toml";
}

std::vector<Assistente> carregar_assistentes() {
  auto padrao = assistentes_padrao();
  auto caminho = arquivo_do_catalogo();
  if (!caminho) return padrao;
  // A FIFO or a device in its place is refused at once instead of waited on.
  const auto texto = ler_arquivo_comum(*caminho, kTamanhoMaximoDoCatalogo);
  if (!texto) return padrao;
  auto entradas = ler_catalogo(*texto);
  if (!entradas) return padrao;
  return mesclar_catalogo(std::move(padrao), *entradas);
}

Resultado<Assistente> achar_assistente(const std::vector<Assistente>& catalogo, std::string_view id) {
  for (const auto& entrada : catalogo) {
    if (entrada.id != id) continue;
    // The system would run the program named by the text before the NUL.
    if (entrada.comando.find('\0') != std::string::npos) {
      return std::unexpected(novo_erro(CodigoDeErro::invalid_argument)
                                 .com_detalhe("assistente", std::string(id))
                                 .com_detalhe("message", "o comando do assistente contem um caractere NUL"));
    }
    return entrada;
  }
  return std::unexpected(
      novo_erro(CodigoDeErro::invalid_argument).com_detalhe("assistente", std::string(id)));
}

}  // namespace cvl::ai
