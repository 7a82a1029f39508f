/*
 * Tests for the assistant catalogue: the built-in list, parsing of TOML text by ler_catalogo,
 * merging a parsed file over the built-ins, loading from the user's home and lookup by id. Parsing
 * is all or nothing: one fault anywhere makes ler_catalogo return an error, and
 * carregar_assistentes then gives the built-ins unchanged. Before the TOML reader sees the text,
 * it is checked for nesting depth and byte size. The loading tests point HOME at a temporary
 * folder, so the file they write is the one that gets loaded.
 */
#include "cvl/ai/assistente.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "apoio.hpp"
#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/fifo.hpp"

namespace cvl::ai {
namespace {

// One record with only id, nome, comando, args and icone, so every other field takes its default.
// Its id "meu" is not a built-in, so loading it alone yields six entries. The depth tests append
// to it so that only the appended part can be at fault.
const char* kMinimo = R"(
[[assistente]]
id = "meu"
nome = "Meu"
comando = "meu"
args = ["{prompt}"]
icone = "kimi"
)";

// Reduces a list to its ids in order, so order and duplicates are checked with one vector
// comparison.
std::vector<std::string> ids(const std::vector<Assistente>& lista) {
  std::vector<std::string> saida;
  saida.reserve(lista.size());
  for (const auto& a : lista)
    saida.push_back(a.id);
  return saida;
}

// The order is fixed as claude, codex, gemini, kimi, ollama, and the indices used below rely on
// it.
TEST(AssistentesPadrao, AreTheFiveBuiltIns) {
  const auto lista = assistentes_padrao();
  EXPECT_EQ(ids(lista), (std::vector<std::string>{"claude", "codex", "gemini", "kimi", "ollama"}));
  const auto& claude = lista[0];
  EXPECT_EQ(claude.args.size(), 11u);
  EXPECT_EQ(claude.formato, Formato::fluxo_json);
  EXPECT_EQ(claude.instrucao, ModoDeInstrucao::por_flag);
  EXPECT_EQ(claude.verificacao, (std::vector<std::string>{"auth", "status"}));
  EXPECT_EQ(claude.login, (std::vector<std::string>{"auth", "login"}));
  EXPECT_EQ(lista[1].args, (std::vector<std::string>{"exec", "--skip-git-repo-check", "{prompt}"}));
  // ollama's Linux install pipes the install script, whose URL comes from a build definition, into
  // sh and then pulls a model.
  EXPECT_EQ(lista[4].instalacao.linux,
            (std::vector<std::string>{std::string("curl -fsSL ") + CVL_OLLAMA_INSTALL_URL + " | sh",
                                      "ollama pull llama3"}));
  // Only claude streams JSON and takes its instructions by flag. Each other built-in is plain text
  // with the system prompt in the body and has no status check.
  for (std::size_t i = 1; i < lista.size(); ++i) {
    EXPECT_EQ(lista[i].formato, Formato::texto) << lista[i].id;
    EXPECT_EQ(lista[i].instrucao, ModoDeInstrucao::no_corpo) << lista[i].id;
    EXPECT_TRUE(lista[i].verificacao.empty()) << lista[i].id;
  }
}

// Each case differs from a valid record by a single fault, and each must make the whole text fail,
// not just drop the record.
TEST(LerCatalogo, RefusesAWholeFileForOneFault) {
  struct Caso {
    const char* descricao;
    std::string texto;
  };
  const std::string base =
      "[[assistente]]\nid = \"a\"\nnome = \"A\"\ncomando = \"a\"\nargs = []\nicone = \"i\"\n";
  // Enum values are case-sensitive ("Texto" fails), and a value of the wrong type is never
  // coerced. instalacao must be a table of string lists. Repeated keys and non-UTF-8 bytes are
  // errors. A positional record with four values is too short, and one with eleven is too long.
  const std::vector<Caso> invalidos = {
      {"a missing icone", "[[assistente]]\nid = \"a\"\nnome = \"A\"\ncomando = \"a\"\nargs = []\n"},
      {"formato in another case", base + "formato = \"Texto\"\n"},
      {"an unknown instrucao", base + "instrucao = \"no-meio\"\n"},
      {"a text where a list goes",
       "[[assistente]]\nid = \"a\"\nnome = \"A\"\ncomando = \"a\"\nargs = \"x\"\nicone = \"i\"\n"},
      {"a list where a text goes",
       "[[assistente]]\nid = [\"a\"]\nnome = \"A\"\ncomando = \"a\"\nargs = []\nicone = \"i\"\n"},
      {"a number in a list", base + "login = [\"a\", 1]\n"},
      {"a number where a text goes",
       "[[assistente]]\nid = 1\nnome = \"A\"\ncomando = \"a\"\nargs = []\nicone = \"i\"\n"},
      {"instalacao as a text", base + "instalacao = \"npm i\"\n"},
      {"a list in instalacao of the wrong kind", base + "[assistente.instalacao]\ntodos = \"npm i\"\n"},
      {"a repeated key", base + "nome = \"B\"\n"},
      {"a syntax error", base + "login = [\n"},
      {"assistente not an array", "assistente = \"x\"\n"},
      {"an entry that is a text", "assistente = [\"x\"]\n"},
      {"a positional record missing a required value", "assistente = [[\"a\", \"A\", \"a\", []]]\n"},
      {"a positional record with a value too many",
       "assistente = [[\"a\", \"A\", \"a\", [], \"i\", \"texto\", \"no-corpo\", [], [], {}, \"x\"]]\n"},
      {"not UTF-8", base + "# \xff\n"},
  };
  for (const auto& caso : invalidos) {
    EXPECT_FALSE(ler_catalogo(caso.texto).has_value()) << caso.descricao;
  }
}

// Empty text and text without an assistente key both give an empty list, not an error.
TEST(LerCatalogo, ReadsEveryFormOfARecord) {
  const auto vazio = ler_catalogo("");
  ASSERT_TRUE(vazio.has_value());
  EXPECT_TRUE(vazio->empty());
  ASSERT_TRUE(ler_catalogo("outra = 1\n")->empty());

  // Every field is set in table form. The empty id is accepted, and the unknown keys desconhecida,
  // extra and instalacao.outra are ignored.
  const auto completo = ler_catalogo(R"(
desconhecida = 3
[[assistente]]
id = ""
nome = "Meu"
comando = "/opt/meu"
args = []
icone = "kimi"
formato = "fluxo-json"
instrucao = "por-flag"
verificacao = ["status"]
login = ["entrar", "--agora"]
extra = true
[assistente.instalacao]
todos = ["a"]
linux = ["b", "c"]
outra = ["d"]
)");
  ASSERT_TRUE(completo.has_value());
  ASSERT_EQ(completo->size(), 1u);
  // macos and windows come out empty because the file leaves them out.
  const Assistente esperado{
      .id = "",
      .nome = "Meu",
      .comando = "/opt/meu",
      .args = {},
      .icone = "kimi",
      .formato = Formato::fluxo_json,
      .instrucao = ModoDeInstrucao::por_flag,
      .verificacao = {"status"},
      .login = {"entrar", "--agora"},
      .instalacao = Instalacao{.todos = {"a"}, .macos = {}, .windows = {}, .linux = {"b", "c"}}};
  EXPECT_EQ((*completo)[0], esperado);

  // Inline tables and positional arrays, with defaults for what is left out at the end.
  const auto compactos = ler_catalogo(R"(
assistente = [
  { id = "x", nome = "X", comando = "x", args = ["{prompt}"], icone = "i", instalacao = { windows = ["w"] } },
  ["y", "Y", "y", ["{prompt}"], "i", "fluxo-json"],
  ["z", "Z", "z", [], "i", "texto", "no-corpo", [], ["login"], [["t"], [], [], ["l"]]],
]
)");
  ASSERT_TRUE(compactos.has_value());
  ASSERT_EQ(compactos->size(), 3u);
  EXPECT_EQ((*compactos)[0].instalacao.windows, (std::vector<std::string>{"w"}));
  // The six-value positional record sets formato but stops before instrucao, which falls back to
  // no_corpo.
  EXPECT_EQ((*compactos)[1].formato, Formato::fluxo_json);
  EXPECT_EQ((*compactos)[1].instrucao, ModoDeInstrucao::no_corpo);
  EXPECT_EQ((*compactos)[2].login, (std::vector<std::string>{"login"}));
  EXPECT_EQ((*compactos)[2].instalacao,
            (Instalacao{.todos = {"t"}, .macos = {}, .windows = {}, .linux = {"l"}}));
}

// The file repeats meu and claude. For each id only its first occurrence counts, so later copies
// are ignored.
TEST(MesclarCatalogo, ReplacesByIdAndAppendsNewIdsOnce) {
  auto arquivo = ler_catalogo(std::string(R"(
[[assistente]]
id = "meu"
nome = "Primeiro"
comando = "meu"
args = []
icone = "kimi"
[[assistente]]
id = "codex"
nome = "Meu Codex"
comando = "codex"
args = ["{prompt}"]
icone = "openai"
[[assistente]]
id = "claude"
nome = "Claude 1"
comando = "claude"
args = []
icone = "anthropic"
[[assistente]]
id = "meu"
nome = "Segundo"
comando = "meu"
args = []
icone = "kimi"
[[assistente]]
id = "claude"
nome = "Claude 2"
comando = "claude"
args = []
icone = "anthropic"
[[assistente]]
id = "outro"
nome = "Outro"
comando = "outro"
args = []
icone = "kimi"
)"));
  ASSERT_TRUE(arquivo.has_value());
  // Replaced ids keep their built-in position. New ids follow in the order they first appear, so
  // meu comes before outro.
  const auto lista = mesclar_catalogo(assistentes_padrao(), *arquivo);
  EXPECT_EQ(ids(lista),
            (std::vector<std::string>{"claude", "codex", "gemini", "kimi", "ollama", "meu", "outro"}));
  EXPECT_EQ(lista[0].nome, "Claude 1");
  // A replacement is the file's entry whole: what it leaves out takes the record defaults.
  EXPECT_EQ(lista[0].formato, Formato::texto);
  EXPECT_EQ(lista[1].nome, "Meu Codex");
  EXPECT_EQ(lista[1].instrucao, ModoDeInstrucao::no_corpo);
  EXPECT_TRUE(lista[1].login.empty());
  EXPECT_EQ(lista[1].instalacao, Instalacao{});
  EXPECT_EQ(lista[5].nome, "Primeiro");
  // gemini is not in the file, so it equals its built-in exactly.
  EXPECT_EQ(lista[2], assistentes_padrao()[2]);
}

TEST(CarregarAssistentes, ReadsTheFileUnderHomeOrFallsBackToTheBuiltIns) {
  teste::PastaTemporaria casa;
  cvl::teste::VariaveisDeAmbiente ambiente;
  ambiente.definir("HOME", casa.caminho().string());
  // The catalogue is looked for at .config/corvalen/assistentes.toml under HOME.
  const auto arquivo = casa / ".config/corvalen/assistentes.toml";
  EXPECT_EQ(carregar_assistentes(), assistentes_padrao());  // no file

  teste::escrever_arquivo(arquivo, kMinimo);
  auto lista = carregar_assistentes();
  ASSERT_EQ(lista.size(), 6u);
  EXPECT_EQ(lista[5].id, "meu");

  // The appended record has only an id and fails to parse, so even the valid first record is
  // discarded.
  teste::escrever_arquivo(arquivo, std::string(kMinimo) + "[[assistente]]\nid = \"b\"\n");
  EXPECT_EQ(carregar_assistentes(), assistentes_padrao());  // one faulty entry spoils the file

  // With HOME removed and USERPROFILE pointing at the temporary home, the expected count adds one
  // only if the password-database home resolves to this same file. This keeps the check true for
  // whichever user runs it.
  ambiente.definir("HOME", std::nullopt);
  ambiente.definir("USERPROFILE", casa.caminho().string());
  teste::escrever_arquivo(arquivo, kMinimo);
  // Without HOME the home folder comes from the password database, never from USERPROFILE.
  EXPECT_EQ(ids(carregar_assistentes()).size(), 5u + (arquivo_do_catalogo() == arquivo ? 1u : 0u));
}

// Reads a fixture whole, in binary mode, so its bytes arrive without line-end translation.
std::string ler_fixture(const char* nome) {
  std::ifstream entrada(std::string(CVL_SOURCE_DIR) + "/tests/fixtures/aninhados/" + nome, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

TEST(LerCatalogo, RefusesATextNestedPastTheLimitBeforeTheTomlReaderSeesIt) {
  const std::string entrada = std::string(kMinimo);
  // Builds a dotted key of n parts, for example partes(3) gives "a.a.a".
  auto partes = [](std::size_t n) {
    std::string chave = "a";
    for (std::size_t i = 1; i < n; ++i)
      chave += ".a";
    return chave;
  };
  struct Caso {
    std::string descricao;
    std::string texto;
  };
  // Each case crosses the 64-level limit by a different route: dotted keys, a table header, nested
  // arrays, nested inline tables, and a dotted key inside an inline table.
  const Caso fundos[] = {
      {"a dotted key of 60 000 parts", ler_fixture("assistentes-chave-de-60000-partes.toml")},
      {"a header of 100 parts", entrada + "[" + partes(100) + "]\n"},
      {"an array of arrays", entrada + "x = " + std::string(100, '[') + std::string(100, ']') + "\n"},
      {"inline tables", entrada + "x = " +
                            [] {
                              std::string t;
                              for (int i = 0; i < 100; ++i)
                                t += "{a = ";
                              return t + "1" + std::string(100, '}');
                            }()},
      {"a dotted key inside an inline table", entrada + "x = {" + partes(100) + " = 1}\n"},
  };
  for (const auto& caso : fundos) {
    const auto lido = ler_catalogo(caso.texto);
    ASSERT_FALSE(lido) << caso.descricao;
    // Only the fixed prefix of the error is checked, because it goes on to give the byte offset
    // where the limit was crossed.
    EXPECT_TRUE(lido.error().starts_with("o catalogo aninha mais de 64 niveis no byte ")) << lido.error();
  }
  // One byte over kTamanhoMaximoDoCatalogo is refused on size alone, even though the text is all
  // comment. The message spells the limit as 1048576, so the constant and this text must change
  // together.
  EXPECT_EQ(ler_catalogo(std::string(kTamanhoMaximoDoCatalogo + 1, '#')).error(),
            "o catalogo passa de 1048576 bytes");

  // Brackets and dots inside strings and comments, and nesting up to the limit, are not refused.
  const auto raso =
      ler_catalogo(entrada + "\"[[x.y.z]]\" = '''" + std::string(200, '[') + "'''\n# " +
                   std::string(200, '{') + "\n" + partes(60) + " = [[1.5, 2.5]]\n[" + partes(60) + "]\n");
  EXPECT_TRUE(raso) << raso.error();
}

TEST(CarregarAssistentes, NeverWaitsOnAFifoOrReadsAFileTooDeepOrTooLarge) {
  teste::PastaTemporaria casa;
  cvl::teste::VariaveisDeAmbiente ambiente;
  ambiente.definir("HOME", casa.caminho().string());
  const auto arquivo = casa / ".config/corvalen/assistentes.toml";
  // The same 60 000-part key, read from the catalogue file, makes loading give the built-ins, as
  // any parse failure does.
  teste::escrever_arquivo(arquivo, ler_fixture("assistentes-chave-de-60000-partes.toml"));
  EXPECT_EQ(carregar_assistentes(), assistentes_padrao());
  // kMinimo plus kTamanhoMaximoDoCatalogo comment bytes is over the limit by the length of
  // kMinimo, so the file is refused though it is valid TOML.
  teste::escrever_arquivo(arquivo, std::string(kMinimo) + std::string(kTamanhoMaximoDoCatalogo, '#'));
  EXPECT_EQ(carregar_assistentes(), assistentes_padrao());

  std::filesystem::remove(arquivo);
  // A FIFO with no writer blocks a plain open for reading. responde_a_tempo checks that loading
  // returns anyway, and the result must be the built-ins.
  cvl::teste::Fifo fifo(arquivo);
  std::vector<Assistente> lista;
  EXPECT_TRUE(cvl::teste::responde_a_tempo([&] { lista = carregar_assistentes(); }, fifo));
  EXPECT_EQ(lista, assistentes_padrao());
}

// Lookup is case-sensitive: "Claude" misses claude and yields invalid_argument, with the requested
// id in the details under the assistente key.
TEST(AcharAssistente, MatchesTheIdExactly) {
  const auto lista = assistentes_padrao();
  auto achado = achar_assistente(lista, "gemini");
  ASSERT_TRUE(achado.has_value());
  EXPECT_EQ(achado->nome, "Gemini");
  auto falta = achar_assistente(lista, "Claude");
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(falta.error().details, (decltype(falta.error().details){{"assistente", "Claude"}}));
}

}  // namespace
}  // namespace cvl::ai
