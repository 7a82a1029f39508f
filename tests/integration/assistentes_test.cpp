// Whole questions through cvl-harness with the fake assistant: the catalogue file under HOME points the
// entries at it, the temporary folder is the test's own (so every file a run makes can be seen), and the
// fake's log and script come through the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cvl/teste/fifo.hpp"
#include "cvl/teste/pasta_temporaria.hpp"
#include "cvl/teste/sqlite_direto.hpp"
#include "harness.hpp"

namespace {

namespace fs = std::filesystem;
using cvl::teste::chamada;
using cvl::teste::Harness;
using cvl::teste::sem_origem;
using Json = nlohmann::ordered_json;

// Creates the missing parent folders first, then writes the bytes untranslated, replacing any
// earlier content. The stream is a temporary, so it is closed and flushed before the function
// returns, and a process polling for the file sees it whole.
void escrever(const fs::path& caminho, const std::string& conteudo) {
  fs::create_directories(caminho.parent_path());
  std::ofstream(caminho, std::ios::binary) << conteudo;
}

// Looks again for up to 20 s.
template <typename Condicao>
bool aguardar(Condicao&& condicao) {
  // 2000 rounds of 10 ms make the 20 s. The last check after the loop still counts a condition
  // that turned true during the final sleep.
  for (int i = 0; i < 2000; ++i) {
    if (condicao()) return true;
    ::usleep(10 * 1000);
  }
  return condicao();
}

// Gone, or a zombie that its parent has not reaped yet.
bool acabou(pid_t pid) {
  // A missing /proc entry leaves `linha` empty, which counts as gone. Otherwise the state letter
  // follows the command name's closing parenthesis, so ") Z" marks a zombie.
  std::ifstream estado("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  std::getline(estado, linha);
  return linha.empty() || linha.find(") Z") != std::string::npos;
}

// The peak resident memory of `pid` (VmHWM), in bytes.
std::size_t pico_de_memoria(pid_t pid) {
  std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(estado, linha)) {
    // The line reads like "VmHWM:   5120 kB". `stoull` skips the spaces and stops at " kB", so
    // this case gives 5120 * 1024 bytes. The result is 0 when no such line is found.
    if (linha.starts_with("VmHWM:")) return std::stoull(linha.substr(6)) * 1024;
  }
  return 0;
}

// The answer of call `id`, also when it was read already on the way to another answer (a cancelled run may
// answer before the cancel does).
std::string resposta_de(Harness& h, const Json& id) {
  // `h.resposta(other id)` may already have consumed this id's line and kept it in `lidas()`.
  // Those kept lines are searched before reading on.
  for (const auto& linha : h.lidas()) {
    const Json j = Json::parse(linha);
    if (j.contains("id") && j["id"] == id) return linha;
  }
  return h.resposta(id);
}

// The placeholders are filled per run. The first test expects {mcp} to become the configuration's
// path, {ferramentas} the tool names joined by spaces, and {especialista} the system prompt, which
// is why it is read from index 10.
const std::vector<std::string> kModeloClaude = {"-p",
                                                "{prompt}",
                                                "--output-format",
                                                "stream-json",
                                                "--verbose",
                                                "--mcp-config",
                                                "{mcp}",
                                                "--allowedTools",
                                                "{ferramentas}",
                                                "--append-system-prompt",
                                                "{especialista}"};

// Each item is quoted as a JSON string, and that quoting serves as a TOML basic string. For
// example, {"a", "b"} gives ["a", "b"], and an empty list gives [].
std::string lista_toml(const std::vector<std::string>& itens) {
  std::string s = "[";
  for (std::size_t i = 0; i < itens.size(); ++i)
    s += (i ? ", " : "") + Json(itens[i]).dump();
  return s + "]";
}

// A catalogue entry whose program is the fake; `resto` holds its other keys.
std::string entrada_falsa(const std::string& id, const std::string& nome,
                          const std::vector<std::string>& args, const std::string& resto) {
  // Ends with a blank line, so entries can be concatenated into one catalogue.
  return "[[assistente]]\nid = " + Json(id).dump() + "\nnome = " + Json(nome).dump() +
         "\ncomando = " + Json(std::string(CVL_ASSISTENTE_FALSO)).dump() + "\nargs = " + lista_toml(args) +
         "\n" + resto + "\n\n";
}

// `pasta_` is declared before `raiz_`, so the folder exists before `raiz_` copies its path.
// Reordering them would read an empty path.
class AssistenteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(raiz_ / "tmp");
    // Sets exactly owner_all (0700), whatever the process umask left.
    fs::permissions(raiz_ / "tmp", fs::perms::owner_all);
    fs::create_directories(raiz_ / "bin");
    // A table with the two rows "ana" and "bia", which the tool-call test expects to see in a
    // query's summary.
    banco_ = raiz_ / "dados" / "agenda.db";
    fs::create_directories(banco_.parent_path());
    cvl::teste::executar_sql(
        banco_, "CREATE TABLE pessoas (nome TEXT); INSERT INTO pessoas VALUES ('ana'), ('bia');");
    // The "claude" entry streams JSON, takes the instructions by flag, and runs the fake with
    // scripts of its own for the account check and the login. The "texto" entry has neither. Its
    // "--prompt={prompt}" is expected back unchanged, since only a whole-argument placeholder is
    // replaced.
    catalogo(entrada_falsa("claude", "Claude Code", kModeloClaude,
                           "icone = \"anthropic\"\nformato = \"fluxo-json\"\ninstrucao = \"por-flag\"\n"
                           "verificacao = " +
                               lista_toml({"--roteiro", (raiz_ / "status.jsonl").string()}) +
                               "\nlogin = " + lista_toml({"--roteiro", (raiz_ / "login.jsonl").string()})) +
             entrada_falsa("texto", "Texto",
                           {"exec", "{prompt}", "--mcp-config", "{mcp}", "--prompt={prompt}"},
                           "icone = \"kimi\""));
  }
  // The path lies under the HOME that `ambiente()` gives, so each test's catalogue replaces the
  // one before.
  void catalogo(const std::string& texto) {
    escrever(raiz_ / "casa/.config/corvalen/assistentes.toml", texto);
  }
  // One JSON step per line, found by the fake through CVL_FALSO_ROTEIRO.
  void roteiro(const std::string& passos) { escrever(raiz_ / "roteiro.jsonl", passos); }

  std::map<std::string, std::string> ambiente() const {
    // TMPDIR points at the test's own tmp folder, so `restos()` sees every file a run leaves. PATH
    // starts with an empty bin folder before the system folders.
    return {{"HOME", (raiz_ / "casa").string()},
            {"TMPDIR", (raiz_ / "tmp").string()},
            {"XDG_CACHE_HOME", (raiz_ / "cache").string()},
            {"PATH", (raiz_ / "bin").string() + ":/usr/bin:/bin"},
            {"CVL_ADB", "/bin/false"},
            {"CVL_FALSO_REGISTRO", (raiz_ / "registro.jsonl").string()},
            {"CVL_FALSO_ROTEIRO", (raiz_ / "roteiro.jsonl").string()}};
  }

  // Every start of the fake so far, in order.
  std::vector<Json> registro() const {
    std::vector<Json> linhas;
    std::ifstream entrada(raiz_ / "registro.jsonl");
    std::string linha;
    while (std::getline(entrada, linha)) {
      // Parsed without exceptions, and undecodable lines are skipped. A line still being written
      // while `aguardar` polls is therefore passed over instead of failing the test.
      Json j = Json::parse(linha, nullptr, false);
      if (!j.is_discarded()) linhas.push_back(std::move(j));
    }
    return linhas;
  }

  // The files a run may leave in the temporary folder, apart from the working folder.
  std::vector<std::string> restos() const {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(raiz_ / "tmp")) {
      // The working folder is left out. Any other entry is a leftover, such as an unremoved
      // configuration file.
      if (e.path().filename() != "corvalen-assistentes") nomes.push_back(e.path().filename().string());
    }
    return nomes;
  }

  Json pergunta(const Json& id, const std::string& assistente, const std::string& texto, int canal) {
    // The channel number comes back as "canal" on each event line of this question, and "indice"
    // counts that question's events from 0.
    return chamada(id, "perguntar",
                   {{"id", assistente}, {"pergunta", texto}, {"eventos", {{"__cvl_canal", canal}}}});
  }

  // The same package id and path that `atualizar_bancos_visiveis` announces for the database.
  std::string banco_id() const { return "local.arquivo/" + banco_.string(); }

  cvl::teste::PastaTemporaria pasta_{"cvl-assistentes"};
  const fs::path raiz_ = pasta_.caminho();
  fs::path banco_;
};

TEST_F(AssistenteTest, GivesTheProgramTheArgumentsTheTemplateSaysAndAPrivateConfiguration) {
  // An empty script makes each run answer with an empty text.
  roteiro("");
  Harness h(ambiente());
  h.enviar(chamada("cfg", "configuracao_mcp", Json::object()));
  const Json configuracao = Json::parse(h.resposta("cfg"))["ok"];
  h.enviar(pergunta(1, "claude", "-quantas pessoas?", 1));
  EXPECT_EQ(h.resposta(1), R"({"id":1,"ok":""})");
  h.enviar(pergunta(2, "texto", "quantas?", 2));
  EXPECT_EQ(h.resposta(2), R"({"id":2,"ok":""})");
  h.enviar(pergunta(3, "texto", "de novo", 3));
  EXPECT_EQ(h.resposta(3), R"({"id":3,"ok":""})");
  h.encerrar();

  const auto inicios = registro();
  ASSERT_EQ(inicios.size(), 3u);
  const std::string prompt = inicios[0]["argv"][10].get<std::string>();
  EXPECT_TRUE(prompt.starts_with("Voce e um especialista")) << prompt.substr(0, 40);
  // One argument: the tools apart by spaces.
  const std::string ferramentas =
      "mcp__corvalen__contexto_atual mcp__corvalen__listar_bancos mcp__corvalen__listar_tabelas "
      "mcp__corvalen__descrever_tabela mcp__corvalen__consultar mcp__corvalen__escrever";
  // A question starting with '-' arrives with a leading space, so it cannot be read as an option.
  std::vector<std::string> esperado = {"-p",
                                       " -quantas pessoas?",
                                       "--output-format",
                                       "stream-json",
                                       "--verbose",
                                       "--mcp-config",
                                       inicios[0]["mcp"]["caminho"].get<std::string>(),
                                       "--allowedTools",
                                       ferramentas,
                                       "--append-system-prompt",
                                       prompt};
  EXPECT_EQ(inicios[0]["argv"], Json(esperado));
  // "texto" has no instruction flag. The system prompt is put before the question with
  // "\n\n---\n\n" between them.
  esperado = {"exec", prompt + "\n\n---\n\nquantas?", "--mcp-config",
              inicios[1]["mcp"]["caminho"].get<std::string>(), "--prompt={prompt}"};
  EXPECT_EQ(inicios[1]["argv"], Json(esperado));

  const fs::path trabalho = raiz_ / "tmp" / "corvalen-assistentes";
  for (const auto& inicio : inicios) {
    const fs::path arquivo = inicio["mcp"]["caminho"].get<std::string>();
    // The configuration is ".tmp" plus 6 characters, which is 10 in all. It is written 0600 in the
    // temporary folder, and it no longer exists once the run is over.
    EXPECT_EQ(arquivo.parent_path(), raiz_ / "tmp");
    EXPECT_TRUE(arquivo.filename().string().starts_with(".tmp"));
    EXPECT_EQ(arquivo.filename().string().size(), 10u);
    EXPECT_EQ(inicio["mcp"]["modo"], "0600");
    EXPECT_EQ(inicio["mcp"]["conteudo"], configuracao);
    EXPECT_EQ(inicio["pasta"], trabalho.string());
    EXPECT_FALSE(fs::exists(arquivo));
  }
  // Two runs of the same assistant still get distinct configuration files.
  EXPECT_NE(inicios[1]["mcp"]["caminho"], inicios[2]["mcp"]["caminho"]);
  struct stat st {};
  // `lstat` makes a symlink standing for the working folder fail the mode check.
  ASSERT_EQ(::lstat(trabalho.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

TEST_F(AssistenteTest, StreamsTheToolCallsThatReachOurServerWhileTheRunGoesOn) {
  const fs::path continuar = raiz_ / "continuar";
  // The fake calls the tool, then waits up to 30 s for `continuar`, and only then gives its
  // result. Events read before the file is written prove they stream during the run.
  roteiro(Json{{"ferramenta", "consultar"},
               {"id", "t1"},
               {"argumentos", {{"banco", banco_id()}, {"sql", "SELECT nome FROM pessoas ORDER BY nome"}}}}
              .dump() +
          "\n" + Json{{"esperar_arquivo", continuar.string()}, {"ate_ms", 30000}}.dump() + "\n" +
          Json{{"resultado", "Ha 2 pessoas: ana e bia."}}.dump() + "\n");
  Harness h(ambiente());
  // Without this the database is not among the visible ones for the tool call.
  h.enviar(chamada("v", "atualizar_bancos_visiveis",
                   {{"bancos", Json::array({{{"deviceId", "local"},
                                             {"packageId", "local.arquivo"},
                                             {"path", banco_.string()},
                                             {"sizeBytes", 0},
                                             {"sidecars", Json::array()}}})}}));
  EXPECT_EQ(h.resposta("v"), R"({"id":"v","ok":null})");
  h.enviar(pergunta(1, "claude", "quem?", 4));
  // Both events arrive while the fake is still waiting, before any answer.
  const Json ferramenta = Json::parse(h.linha());
  EXPECT_EQ(
      ferramenta,
      Json::parse(R"({"canal":4,"indice":0,"msg":{"kind":"ferramenta","id":"t1","nome":"consultar",)"
                  R"("banco":")" +
                  banco_id() + R"(","sql":"SELECT nome FROM pessoas ORDER BY nome","escrita":false}})"));
  const Json retorno = Json::parse(h.linha());
  EXPECT_EQ(retorno["indice"], 1);
  EXPECT_EQ(retorno["msg"]["kind"], "retorno");
  EXPECT_EQ(retorno["msg"]["id"], "t1");
  const std::string resumo = retorno["msg"]["resumo"].get<std::string>();
  EXPECT_NE(resumo.find("\"ana\""), std::string::npos) << resumo;
  EXPECT_NE(resumo.find("\"bia\""), std::string::npos) << resumo;
  // Releases the fake's wait, so the final event and the answer can follow.
  escrever(continuar, "");
  EXPECT_EQ(h.linha(), R"({"canal":4,"indice":2,"msg":{"kind":"final","texto":"Ha 2 pessoas: ana e bia."}})");
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":"Ha 2 pessoas: ana e bia."})");
  h.encerrar();
}

TEST_F(AssistenteTest, ReadsAStreamByteForByteWhateverItsLinesLookLike) {
  // 200000 characters, so the tool result line is far longer than any small read buffer.
  const std::string longo(200000, 'x');
  const std::string uso = R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t9",)"
                          R"("name":"mcp__corvalen__descrever_tabela","input":{"banco":"b"}}]}})";
  const std::string retorno =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t9",)"
      R"("content":")" +
      longo + R"("}]}})";
  // Holds a terminal escape line ended by CR LF, a result line with an invalid UTF-8 byte, a blank
  // line and a final result carrying an escape sequence. The expected indices 0, 1, 2 leave no
  // event for the noise lines. The tool's name is expected without its "mcp__corvalen__" prefix.
  escrever(raiz_ / "saida", "\x1b[2Kcarregando\r\n" + uso + "\r\n" +
                                "{\"type\":\"result\",\"result\":\"\xff\"}\n" + retorno + "\n\n" +
                                R"({"type":"result","is_error":false,"result":"fim \u001b[1mok"})");
  roteiro(Json{{"saida_arquivo", (raiz_ / "saida").string()}}.dump() + "\n");
  Harness h(ambiente());
  h.enviar(pergunta(1, "claude", "oi", 1));
  EXPECT_EQ(h.linha(),
            R"({"canal":1,"indice":0,"msg":{"kind":"ferramenta","id":"t9","nome":"descrever_tabela",)"
            R"("banco":"b","sql":null,"escrita":false}})");
  EXPECT_EQ(h.linha(),
            R"({"canal":1,"indice":1,"msg":{"kind":"retorno","id":"t9","resumo":")" + longo + R"("}})");
  // The final text is the assistant's own, escape sequences and all: only texts from a terminal are cleaned.
  EXPECT_EQ(h.linha(), R"({"canal":1,"indice":2,"msg":{"kind":"final","texto":"fim \u001b[1mok"}})");
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":"fim \u001b[1mok"})");
  h.encerrar();
}

TEST_F(AssistenteTest, AFailingExitAnswersItsCleanedErrorsAndRemovesTheConfiguration) {
  // Partial output, errors wrapped in spaces, newlines and color codes, then exit 2. The expected
  // message keeps only the trimmed text without the codes.
  roteiro(R"({"saida": "parcial\n"}
{"erros": "\n \u001b[31mErro: limite de uso\u001b[0m \n"}
{"sair": 2}
)");
  Harness h(ambiente());
  h.enviar(pergunta(1, "texto", "oi", 1));
  EXPECT_EQ(
      sem_origem(h.resposta(1)),
      R"({"id":1,"err":{"code":"assistant_failed","details":{"message":"Erro: limite de uso"},"origem":"*"}})");
  h.encerrar();
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

TEST_F(AssistenteTest, CancelEndsTheWholeGroupAndCancellingNothingChangesNothing) {
  const fs::path neto = raiz_ / "neto";
  roteiro(Json{{"neto", neto.string()}}.dump() + "\n" + Json{{"saida", "{\"type\":\"system\"}\n"}}.dump() +
          "\n" + Json{{"esperar_arquivo", (raiz_ / "nunca").string()}, {"ate_ms", 30000}}.dump() + "\n");
  Harness h(ambiente());
  // A cancel with no run in progress still answers null.
  h.enviar(chamada(0, "cancelar_pergunta", {{"id", "claude"}}));
  EXPECT_EQ(h.resposta(0), R"({"id":0,"ok":null})");
  h.enviar(pergunta(1, "claude", "oi", 1));
  // The fake's grandchild writes its pid to `neto`. The wait also requires a non-empty file, so
  // the pid read next is whole.
  ASSERT_TRUE(
      aguardar([&] { return registro().size() == 1 && fs::exists(neto) && fs::file_size(neto) > 0; }));
  const pid_t filho = registro()[0]["pid"].get<pid_t>();
  pid_t pid_do_neto = 0;
  std::ifstream(neto) >> pid_do_neto;
  ASSERT_GT(pid_do_neto, 0);
  // The run stores its child before starting it, so a cancel once the fake runs always reaches it.
  h.enviar(chamada(2, "cancelar_pergunta", {{"id", "claude"}}));
  EXPECT_EQ(h.resposta(2), R"({"id":2,"ok":null})");
  // Answer 1 may arrive before answer 2, so it is looked up among the lines already read.
  EXPECT_EQ(sem_origem(resposta_de(h, 1)),
            R"({"id":1,"err":{"code":"assistant_failed","details":{"message":""},"origem":"*"}})");
  // The child and its grandchild must both end, not only the direct child.
  EXPECT_TRUE(aguardar([&] { return acabou(filho) && acabou(pid_do_neto); }));
  h.encerrar();
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

TEST_F(AssistenteTest, AGrandchildThatKeepsThePipesCannotKeepTheQuestionFromItsAnswer) {
  struct Caso {
    std::string nome;
    bool sessao;         // the grandchild leaves for a session of its own
    std::string depois;  // the child's steps after the grandchild is born
    bool cancelar;
    std::string resposta;  // the answer line, "origem" blanked
  };
  const std::string espera_longa =
      Json{{"esperar_arquivo", (raiz_ / "nunca").string()}, {"ate_ms", 600000}}.dump() + "\n";
  const std::vector<Caso> casos = {
      {"cancelado, neto em outra sessao", true, espera_longa, true,
       R"({"id":1,"err":{"code":"assistant_failed","details":{"message":""},"origem":"*"}})"},
      {"filho termina bem, neto em outra sessao", true, Json{{"resultado", "pronto"}}.dump() + "\n", false,
       R"({"id":1,"ok":"pronto"})"},
      {"filho falha, neto segura stderr", false,
       Json{{"erros", "quebrou"}}.dump() + "\n" + Json{{"sair", 3}}.dump() + "\n", false,
       R"({"id":1,"err":{"code":"assistant_failed","details":{"message":"quebrou"},"origem":"*"}})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path neto = raiz_ / "neto";
    // The files are shared across cases. Clearing them makes `registro().size() == 1` and the pid
    // read refer to this case's run.
    fs::remove(neto);
    fs::remove(raiz_ / "registro.jsonl");
    roteiro(Json{{"neto", neto.string()}, {"sessao", caso.sessao}}.dump() + "\n" +
            Json{{"saida", "{\"type\":\"system\"}\n"}}.dump() + "\n" + caso.depois);
    Harness h(ambiente());
    h.enviar(pergunta(1, "claude", "oi", 1));
    ASSERT_TRUE(
        aguardar([&] { return registro().size() == 1 && fs::exists(neto) && fs::file_size(neto) > 0; }));
    pid_t pid_do_neto = 0;
    std::ifstream(neto) >> pid_do_neto;
    ASSERT_GT(pid_do_neto, 0);
    if (caso.cancelar) {
      h.enviar(chamada(2, "cancelar_pergunta", {{"id", "claude"}}));
      EXPECT_EQ(h.resposta(2), R"({"id":2,"ok":null})");
    }
    // The harness's read gives up after 60 s without a line: that is the deadline.
    EXPECT_EQ(sem_origem(resposta_de(h, 1)), caso.resposta);
    EXPECT_TRUE(acabou(pid_do_neto));
    EXPECT_EQ(restos(), std::vector<std::string>{});
    h.encerrar();
    // A grandchild that survived a failed check is killed, so it cannot outlast the test.
    if (!acabou(pid_do_neto)) ::kill(pid_do_neto, SIGKILL);
  }
}

TEST_F(AssistenteTest, AFloodOfOutputIsBoundedInMemoryAndInTheMessage) {
  // An endless line: the run stops reading at its bound, ends the child and says why.
  roteiro(Json{{"saida", "{\"type\":\"system\",\"x\":\""}}.dump() + "\n" +
          Json{{"saida_repetida", std::string(1024, 'x')}, {"vezes", 256 * 1024}}.dump() + "\n");
  Harness h(ambiente());
  // A first answer proves the program is up before its baseline peak is taken.
  h.enviar(chamada(0, "listar_assistentes", Json::object()));
  ASSERT_FALSE(h.resposta(0).empty());
  const std::size_t antes = pico_de_memoria(h.pid());
  h.enviar(pergunta(1, "claude", "oi", 1));
  EXPECT_EQ(sem_origem(h.resposta(1)),
            R"({"id":1,"err":{"code":"assistant_failed","details":{"message":)"
            R"("uma linha da saida do assistente passou de 16 MiB"},"origem":"*"}})");
  // 256 MiB were on offer; what was kept is the bounded line (and its buffer's growth, also under ASan).
  EXPECT_LT(pico_de_memoria(h.pid()) - antes, std::size_t{192} << 20);
  EXPECT_EQ(restos(), std::vector<std::string>{});

  // 32 MiB of errors: the message keeps only their last 64 kB, whole characters only.
  roteiro(Json{{"erros_repetidos", "erro \u00e9 "}, {"vezes", 4 * 1024 * 1024}}.dump() + "\n" +
          Json{{"erros", "FIM"}}.dump() + "\n" + Json{{"sair", 1}}.dump() + "\n");
  h.enviar(pergunta(2, "claude", "oi", 2));
  const Json erro = Json::parse(h.resposta(2));
  const std::string mensagem = erro["err"]["details"]["message"].get<std::string>();
  EXPECT_LE(mensagem.size(), 64u * 1024);
  EXPECT_GT(mensagem.size(), 60u * 1024);
  // Keeping the end shows the kept part is the last 64 kB, not the first.
  EXPECT_TRUE(mensagem.ends_with("erro \u00e9 FIM")) << mensagem.substr(mensagem.size() - 40);
  EXPECT_EQ(mensagem.find("\xef\xbf\xbd"), std::string::npos);  // no replacement character
  h.encerrar();
}

TEST_F(AssistenteTest, RefusesANulInTheQuestionOrTheCommand) {
  roteiro(Json{{"resultado", "rodei"}}.dump() + "\n");
  // The NUL is JSON-escaped inside the TOML string, so the file still parses and the entry is
  // listed.
  catalogo(entrada_falsa("claude", "Claude Code", kModeloClaude, "icone = \"anthropic\"") +
           "[[assistente]]\nid = \"nulo\"\nnome = \"Nulo\"\ncomando = " +
           Json(std::string(CVL_ASSISTENTE_FALSO) + std::string(1, '\0') + "x").dump() +
           "\nargs = [\"{prompt}\"]\nicone = \"kimi\"\n");
  Harness h(ambiente());
  h.enviar(pergunta(1, "claude", std::string("apague") + std::string(1, '\0') + " nada", 1));
  EXPECT_EQ(sem_origem(h.resposta(1)),
            R"({"id":1,"err":{"code":"invalid_argument","details":{"message":"a pergunta contem um )"
            R"(caractere NUL"},"origem":"*"}})");
  h.enviar(chamada(0, "listar_assistentes", Json::object()));
  const Json lista = Json::parse(h.resposta(0))["ok"];
  ASSERT_EQ(lista.back()["id"], "nulo");  // the file was read, the entry with it
  h.enviar(pergunta(2, "nulo", "oi", 2));
  EXPECT_EQ(sem_origem(h.resposta(2)),
            R"({"id":2,"err":{"code":"invalid_argument","details":{"assistente":"nulo","message":)"
            R"("o comando do assistente contem um caractere NUL"},"origem":"*"}})");
  h.encerrar();
  // No registry file means the fake was never started for either refusal.
  EXPECT_FALSE(fs::exists(raiz_ / "registro.jsonl"));
}

TEST_F(AssistenteTest, TheEndOfAnOlderRunLeavesANewerRunOfTheSameAssistantCancellable) {
  // The fake puts its own pid in the awaited name. Writing the first run's file ends only that
  // run, and the second keeps waiting.
  roteiro(Json{{"esperar_arquivo", (raiz_ / "fim-{pid}").string()}, {"ate_ms", 30000}}.dump() + "\n" +
          Json{{"resultado", "terminei"}}.dump() + "\n");
  Harness h(ambiente());
  h.enviar(pergunta(1, "claude", "primeira", 1));
  ASSERT_TRUE(aguardar([&] { return registro().size() == 1; }));
  h.enviar(pergunta(2, "claude", "segunda", 2));
  ASSERT_TRUE(aguardar([&] { return registro().size() == 2; }));
  const auto inicios = registro();
  escrever(raiz_ / ("fim-" + std::to_string(inicios[0]["pid"].get<int>())), "");
  EXPECT_EQ(h.resposta(1), R"({"id":1,"ok":"terminei"})");
  // This cancel must still reach the second run after the first one ended.
  h.enviar(chamada(3, "cancelar_pergunta", {{"id", "claude"}}));
  EXPECT_EQ(h.resposta(3), R"({"id":3,"ok":null})");
  EXPECT_EQ(sem_origem(resposta_de(h, 2)),
            R"({"id":2,"err":{"code":"assistant_failed","details":{"message":""},"origem":"*"}})");
  EXPECT_TRUE(aguardar([&] { return acabou(inicios[1]["pid"].get<pid_t>()); }));
  h.encerrar();
}

TEST_F(AssistenteTest, RefusesWhatCannotRunBeforeAnythingIsCreated) {
  roteiro("");
  catalogo(R"(
[[assistente]]
id = "sumido"
nome = "Sumido"
comando = "cvl-sumido"
args = ["{prompt}"]
icone = "kimi"
)");
  Harness h(ambiente());
  h.enviar(pergunta(1, "nenhum", "oi", 1));
  // An unknown id is an invalid argument. A command not found on PATH is a failed assistant, named
  // by its command.
  EXPECT_EQ(sem_origem(h.resposta(1)),
            R"({"id":1,"err":{"code":"invalid_argument","details":{"assistente":"nenhum"},"origem":"*"}})");
  h.enviar(pergunta(2, "sumido", "oi", 2));
  EXPECT_EQ(
      sem_origem(h.resposta(2)),
      R"({"id":2,"err":{"code":"assistant_failed","details":{"assistente":"cvl-sumido"},"origem":"*"}})");
  h.encerrar();
  // Nothing is created in the temporary folder for either refusal.
  EXPECT_TRUE(fs::is_empty(raiz_ / "tmp"));
  EXPECT_FALSE(fs::exists(raiz_ / "registro.jsonl"));
}

TEST_F(AssistenteTest, ListsTheAssistantsWithTheirAccountStateAndRunsTheLogin) {
  roteiro("");
  escrever(raiz_ / "status.jsonl",
           Json{{"saida", R"({"loggedIn": true, "email": "ana@exemplo.org"})"}}.dump());
  escrever(raiz_ / "login.jsonl", Json{{"sair", 5}}.dump());
  Harness h(ambiente());
  h.enviar(chamada(1, "listar_assistentes", Json::object()));
  const Json lista = Json::parse(h.resposta(1))["ok"];
  // Five built-ins plus "texto", with the catalogue's "claude" standing in the built-in's place.
  // The too-deep catalogue below leaves 5.
  ASSERT_EQ(lista.size(), 6u);
  EXPECT_EQ(
      lista[0],
      Json::parse(R"({"id":"claude","nome":"Claude Code","icone":"anthropic","instalado":true,)"
                  R"("vinculo":{"estado":"vinculada","identificacao":"ana@exemplo.org"},"instalacao":[]})"));
  EXPECT_EQ(lista[1], Json::parse(R"({"id":"codex","nome":"Codex","icone":"openai","instalado":false,)"
                                  R"("vinculo":{"estado":"desconhecido"},)"
                                  R"("instalacao":["npm install -g @openai/codex","codex login"]})"));
  EXPECT_EQ(lista[4]["instalacao"][1], "ollama pull llama3");
  EXPECT_EQ(lista[5]["id"], "texto");
  EXPECT_EQ(lista[5]["instalado"], true);
  EXPECT_EQ(lista[5]["vinculo"], Json::parse(R"({"estado":"desconhecido"})"));

  h.enviar(chamada(2, "conectar_assistente", {{"id", "claude"}}));
  // Answers null even though the scripted login exits with 5.
  EXPECT_EQ(h.resposta(2), R"({"id":2,"ok":null})");
  h.enviar(chamada(3, "conectar_assistente", {{"id", "gemini"}}));
  EXPECT_EQ(
      sem_origem(h.resposta(3)),
      R"({"id":3,"err":{"code":"invalid_argument","details":{"message":"este assistente nao declara login"},"origem":"*"}})");
  h.enviar(chamada(4, "conectar_assistente", {{"id", "codex"}}));
  EXPECT_EQ(sem_origem(h.resposta(4)),
            R"({"id":4,"err":{"code":"assistant_failed","details":{"assistente":"codex"},"origem":"*"}})");
  h.encerrar();
  const auto inicios = registro();
  ASSERT_EQ(inicios.size(), 2u);  // the check of claude (texto has none), then the login
  EXPECT_EQ(inicios[1]["argv"],
            Json::parse(R"(["--roteiro",")" + (raiz_ / "login.jsonl").string() + R"("])"));
}

TEST_F(AssistenteTest, TheFakeStandsInForTheBuiltInClaudeFromTheHomeBinFolder) {
  roteiro(Json{{"resultado", "sou o falso"}}.dump() + "\n");
  catalogo("");
  fs::create_directories(raiz_ / "casa/.local/bin");
  // The home bin folder is not on PATH, so the built-in entry is found through this link alone.
  fs::create_symlink(CVL_ASSISTENTE_FALSO, raiz_ / "casa/.local/bin/claude");
  auto variaveis = ambiente();
  Harness h(variaveis);
  h.enviar(chamada(1, "listar_assistentes", Json::object()));
  const Json lista = Json::parse(h.resposta(1))["ok"];
  EXPECT_EQ(lista[0]["instalado"], true);
  // Without CVL_FALSO_CONTA the fake reports no account.
  EXPECT_EQ(lista[0]["vinculo"], Json::parse(R"({"estado":"ausente"})"));
  h.enviar(pergunta(2, "claude", "oi", 2));
  EXPECT_EQ(h.resposta(2), R"({"id":2,"ok":"sou o falso"})");
  h.encerrar();

  // A second program with the account set, since the first one's list was already answered.
  variaveis["CVL_FALSO_CONTA"] = R"({"loggedIn":true,"email":"eu@exemplo.org"})";
  Harness outro(variaveis);
  outro.enviar(chamada(1, "listar_assistentes", Json::object()));
  EXPECT_EQ(Json::parse(outro.resposta(1))["ok"][0]["vinculo"],
            Json::parse(R"({"estado":"vinculada","identificacao":"eu@exemplo.org"})"));
  outro.encerrar();
}

// Hostile output and catalogue files: the program stays up and answers.
std::string fixture_aninhada(const char* nome) {
  return std::string(CVL_SOURCE_DIR) + "/tests/fixtures/aninhados/" + nome;
}

TEST_F(AssistenteTest, ALineNestedFiftyThousandDeepGivesNoEventAndTheProgramGoesOn) {
  // Any event from the nested line would take index 0. The final event holding that index shows
  // there was none.
  roteiro(Json{{"saida_arquivo", fixture_aninhada("retorno-de-50000-niveis.jsonl")}}.dump() + "\n" +
          Json{{"resultado", "ainda aqui"}}.dump() + "\n");
  Harness h(ambiente());
  h.enviar(pergunta(1, "claude", "oi", 1));
  EXPECT_EQ(h.linha(), R"({"canal":1,"indice":0,"msg":{"kind":"final","texto":"ainda aqui"}})");
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":"ainda aqui"})");
  // The program still answers after the nested line.
  h.enviar(chamada(2, "cancelar_pergunta", {{"id", "claude"}}));
  EXPECT_EQ(h.resposta(2), R"({"id":2,"ok":null})");
  h.encerrar();
}

TEST_F(AssistenteTest, ACatalogueTooDeepOrAFifoInItsPlaceLeavesTheBuiltInsAndTheProgramUp) {
  roteiro("");
  // Read as raw bytes, so the fixture reaches the catalogue file unchanged.
  std::ifstream fundo(fixture_aninhada("assistentes-chave-de-60000-partes.toml"), std::ios::binary);
  catalogo(std::string(std::istreambuf_iterator<char>(fundo), std::istreambuf_iterator<char>()));
  {
    Harness h(ambiente());
    h.enviar(chamada(1, "listar_assistentes", Json::object()));
    const std::string resposta = h.resposta(1);
    ASSERT_FALSE(resposta.empty());
    EXPECT_EQ(Json::parse(resposta)["ok"].size(), 5u);
    h.encerrar();
  }
  const fs::path arquivo = raiz_ / "casa/.config/corvalen/assistentes.toml";
  // The regular file is removed first, because `mkfifo` fails on an existing name.
  fs::remove(arquivo);
  cvl::teste::Fifo fifo(arquivo);
  Harness h(ambiente());
  h.enviar(chamada(1, "listar_assistentes", Json::object()));
  const std::string resposta = h.resposta(1);
  // Wakes a program blocked on the FIFO, so the failing assertion can end the test instead of
  // hanging on exit.
  if (resposta.empty()) fifo.destravar();
  ASSERT_FALSE(resposta.empty()) << "no answer while a FIFO stands for the catalogue";
  EXPECT_EQ(Json::parse(resposta)["ok"].size(), 5u);
  h.enviar(pergunta(2, "texto", "oi", 2));
  // With the catalogue unreadable, "texto" does not exist, and only built-ins are listed.
  EXPECT_EQ(sem_origem(h.resposta(2)),
            R"({"id":2,"err":{"code":"invalid_argument","details":{"assistente":"texto"},"origem":"*"}})");
  h.encerrar();
}

}  // namespace
