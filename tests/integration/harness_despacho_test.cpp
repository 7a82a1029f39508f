// cvl-harness's dispatcher and line frame: command names, lines that cannot run, and how arguments are read.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base_do_harness.hpp"

namespace cvl::teste {
namespace {

TEST_F(HarnessTest, NamesMatchOnlyExactlyAndOthersAreNotFound) {
  const std::string nomes[] = {"Perguntar",  "perguntaR",    "perguntar ",         "",           "abcdefgh",
                               "abcdefghij", "abrir_banco_", std::string(28, 'a'), "ABRIR_BANCO"};
  std::vector<Json> chamadas;
  for (std::size_t i = 0; i < std::size(nomes); ++i)
    chamadas.push_back({{"id", i}, {"cmd", nomes[i]}});
  auto linhas = rodar(chamadas);
  ASSERT_EQ(linhas.size(), std::size(nomes));
  for (const auto& l : linhas) {
    Json j = Json::parse(l);
    std::size_t i = j["id"].get<std::size_t>();
    EXPECT_EQ(l, Json({{"id", i}, {"err", "Command " + nomes[i] + " not found"}}).dump());
  }
}

TEST_F(HarnessTest, ALineThatCannotRunIsAnsweredForItsIdOrSkipped) {
  Harness h(ambiente());
  // The prefix before "args" is 35 bytes and the outer object is level 1, so the 127th '[' at
  // 0-based byte 35 + 126 = 161 is the first to go past 127 levels, which is the byte the answer
  // for id 1 names.
  const std::string fundo(50'000, '[');
  // This line holds no id to answer for, so it must get no answer line. A "null" id would add a
  // fifth key to por_id.
  h.enviar_linha(fundo);
  h.enviar_linha(R"({"id":1,"cmd":"abrir_banco","args":)" + fundo);
  // The line ends before "args" has a value and its id is an object. The answer still carries that
  // id, keys in the order they were sent.
  h.enviar_linha(R"({"id":{"b":[2],"a":1},"cmd":"abrir_banco","args":{"referencia":)");
  // An id without "cmd" is answered for that id. The line below has "cmd" but no id, so it gets no
  // answer.
  h.enviar_linha(R"({"id":3})");
  h.enviar_linha(R"({"cmd":"abrir_banco"})");
  // A well-formed call after all the broken lines shows that the dispatcher keeps reading.
  h.enviar(4, "abrir_banco", Json::object());
  std::map<std::string, std::string> por_id;
  for (const auto& l : h.encerrar())
    por_id[Json::parse(l)["id"].dump()] = sem_origem(l);
  const auto erro = [](std::string_view id, std::string_view mensagem) {
    // Braces are doubled for fmt. This err is an object with code, details.message and origem,
    // unlike the plain-string err of a name that is not found.
    return fmt::format(R"({{"id":{},"err":{{"code":"invalid_argument","details":{{"message":"{}"}},)"
                       R"("origem":"*"}}}})",
                       id, mensagem);
  };
  // Four answers: id 1, the object id, id 3 and id 4. The two lines with no id give none.
  EXPECT_EQ(por_id.size(), 4u);
  EXPECT_EQ(por_id["1"], erro("1", "aninhamento acima de 127 niveis no byte 161"));
  EXPECT_EQ(por_id[R"({"b":[2],"a":1})"], erro(R"({"b":[2],"a":1})", "nao e um objeto JSON"));
  EXPECT_EQ(por_id["3"], erro("3", R"(faltam \"id\" ou \"cmd\" (texto))"));
  // The line after them all still runs.
  EXPECT_EQ(por_id["4"].rfind(R"({"id":4,"err":)", 0), 0u) << por_id["4"];
}

// Every listed name, sent with empty args, must get some answer other than not found. Errors for
// missing arguments are expected and pass.
TEST_F(HarnessTest, EveryCommandNameIsHandled) {
  const char* nomes[] = {"listar_aparelhos",
                         "varrer_aparelho",
                         "abrir_banco",
                         "escolher_arquivo",
                         "abrir_arquivo",
                         "consultar_tabela",
                         "executar_consulta",
                         "escrever_celula",
                         "desfazer_escritas_do_agente",
                         "procurar_atualizacao",
                         "instalar_atualizacao",
                         "perguntar",
                         "cancelar_pergunta",
                         "conectar_assistente",
                         "listar_assistentes",
                         "atualizar_bancos_visiveis",
                         "atualizar_contexto",
                         "configuracao_mcp",
                         "registrar_erro"};
  std::vector<Json> chamadas;
  for (std::size_t i = 0; i < std::size(nomes); ++i) {
    chamadas.push_back(chamada(i, nomes[i], Json::object()));
  }
  auto linhas = rodar(chamadas);
  ASSERT_EQ(linhas.size(), std::size(nomes));
  for (const auto& l : linhas)
    EXPECT_EQ(l.find("not found"), std::string::npos) << l;
}

// A missing relato names the top-level key. A relato without camada names the first key missing
// inside it, in a different message form. A full relato answers ok null.
TEST_F(HarnessTest, RegistrarErroReadsItsReportAndAnswersNull) {
  EXPECT_EQ(
      uma("registrar_erro", Json::object()),
      R"({"id":1,"err":"invalid args `relato` for command `registrar_erro`: command registrar_erro missing required key relato"})");
  EXPECT_EQ(uma("registrar_erro", {{"relato", {{"classe", "a"}, {"metodo", "b"}, {"motivo", "c"}}}}),
            R"({"id":1,"err":"invalid args `relato` for command `registrar_erro`: falta a chave camada"})");
  EXPECT_EQ(uma("registrar_erro",
                {{"relato", {{"camada", "interface"}, {"classe", "a"}, {"metodo", "b"}, {"motivo", "c"}}}}),
            R"({"id":1,"ok":null})");
}

// The threads of `pid` now.
std::size_t threads_de(pid_t pid) {
  // Reads the Linux /proc status file. A process that is gone, or a file with no Threads line,
  // gives 0.
  std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(estado, linha)) {
    // "Threads:" is 8 characters, and stoul skips the whitespace after it.
    if (linha.starts_with("Threads:")) return std::stoul(linha.substr(8));
  }
  return 0;
}

// Sends `chamadas` from a thread of its own while `ler` takes every answer line, so neither pipe fills up.
void enviar_lendo(Harness& h, const std::vector<Json>& chamadas,
                  const std::function<void(const Json&)>& ler) {
  std::thread envio([&] {
    for (const auto& c : chamadas)
      h.enviar(c);
  });
  // Exactly one line is read per call. An empty line is taken as the end of output, so the loop
  // records how many answers came and stops instead of waiting.
  for (std::size_t i = 0; i < chamadas.size(); ++i) {
    const std::string linha = h.linha();
    if (linha.empty()) {
      ADD_FAILURE() << "answers: " << i;
      break;
    }
    ler(Json::parse(linha));
  }
  // The join comes after all reading, so the sender, which captures h and chamadas by reference,
  // ends before either goes out of scope.
  envio.join();
}

// A burst of reports far past the line that waits for their one worker: every call is answered null, the
// burst holds a few threads, and the queue keeps its newest reports, the last 500, in order: none of those
// is dropped to make room.
TEST_F(HarnessTest, ABurstOfReportsKeepsTheNewestOnAFewThreads) {
  Harness h(ambiente());
  // With 3000 reports and only the newest 500 kept, the oldest 2500 are the ones that may be
  // dropped.
  constexpr int kChamadas = 3000;
  std::vector<Json> chamadas;
  chamadas.reserve(kChamadas);
  for (int i = 0; i < kChamadas; ++i) {
    chamadas.push_back(chamada(i, "registrar_erro",
                               {{"relato",
                                 {{"camada", "interface"},
                                  {"classe", "a"},
                                  {"metodo", "b"},
                                  {"motivo", "r" + std::to_string(i)}}}}));
  }
  std::size_t mais_threads = 0;
  int respondidas = 0;
  std::vector<std::string> outras;
  enviar_lendo(h, chamadas, [&](const Json& j) {
    // The thread count is sampled every 100 answers, 30 times in all, keeping the highest.
    if (++respondidas % 100 == 0) mais_threads = std::max(mais_threads, threads_de(h.pid()));
    // Anything other than exactly {"ok": null}, including an error, is collected.
    if (!j.contains("ok") || j["ok"] != nullptr) outras.push_back(j.dump());
  });
  // The pending file is read only after encerrar returns.
  h.encerrar();
  EXPECT_EQ(respondidas, kChamadas);
  // gtest builds the message only when the check fails, so front() is read only on a non-empty
  // vector.
  EXPECT_TRUE(outras.empty()) << outras.front();
  EXPECT_LT(mais_threads, 32u);

  std::ifstream pendentes(raiz_ / ".local/share/com.brantwick.corvalen/relatos/relatos-pendentes.jsonl");
  std::vector<std::string> motivos;
  for (std::string linha; std::getline(pendentes, linha);)
    motivos.push_back(Json::parse(linha)["motivo"]);
  std::vector<std::string> esperados;
  // For i from 2500 to 2999 this gives "r2500" to "r2999", oldest first, matching the file's
  // order.
  for (int i = kChamadas - 500; i < kChamadas; ++i)
    esperados.push_back("r" + std::to_string(i));
  EXPECT_EQ(motivos, esperados);
}

// 100 000 calls at once while every command they start is held up (another process holds the database's
// working-folder lock): the workers stop at the shared runtime's bound, every call past the bound and its
// line is answered at once as busy, and the held ones run once the lock goes.
TEST_F(HarnessTest, ABurstOfCallsIsBoundedAndEveryCallIsAnswered) {
  Harness h(ambiente());
  // Opening the file once first creates the single lock file under travas that the test then
  // takes.
  h.enviar(chamada("antes", "abrir_arquivo", {{"caminho", banco_.string()}}));
  ASSERT_EQ(Json::parse(h.linha()).count("ok"), 1u);
  // The one lock file there is now: this database's.
  std::vector<fs::path> travas;
  for (const auto& e : fs::directory_iterator(raiz_ / "cache" / "corvalen" / "travas"))
    travas.push_back(e.path());
  ASSERT_EQ(travas.size(), 1u);
  // O_CLOEXEC keeps processes started later from inheriting this descriptor and its lock.
  const int trava = ::open(travas[0].c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(trava, 0);
  // With this exclusive flock held, each write, which needs the folder's lock alone, is held up.
  ASSERT_EQ(::flock(trava, LOCK_EX), 0);

  constexpr int kChamadas = 100'000;
  std::vector<Json> chamadas;
  // One slot more than the writes, for the last call.
  chamadas.reserve(kChamadas + 1);
  // A write, which always holds the folder's lock alone.
  const Json escrita = {{"referencia", ref_local(banco_)},
                        {"tabela", "pessoas"},
                        {"rowId", 1},
                        {"coluna", "nome"},
                        {"valor", "ana"}};
  for (int i = 0; i < kChamadas; ++i)
    chamadas.push_back(chamada(i, "escrever_celula", escrita));
  // Sent last, it finds the runtime full (nothing held up can end), so its answer comes at once and says
  // that every call before it has been handed in.
  chamadas.push_back(chamada("ultima", "atualizar_contexto", Json::object()));

  const std::string ocupado =
      R"({"code":"invalid_argument","details":{"message":"ocupado: chamadas demais ao mesmo tempo; tente de )"
      R"(novo"},"origem":"*"})";
  std::size_t threads_no_auge = 0;
  int ok = 0;
  int recusadas = 0;
  std::vector<std::string> outras;
  std::thread envio([&] {
    for (const auto& c : chamadas)
      h.enviar(c);
  });
  // Answers fall into three kinds: ok, busy, or anything else. Only the first five of the last
  // kind are kept, as messages for the check.
  auto ler = [&](const Json& j) {
    if (j.contains("ok")) {
      ++ok;
    } else if (sem_origem(j["err"].dump()) == ocupado) {
      ++recusadas;
    } else if (outras.size() < 5) {
      outras.push_back(j.dump());
    }
  };
  std::size_t lidas = 0;
  for (; lidas < chamadas.size(); ++lidas) {
    const std::string linha = h.linha();
    ASSERT_FALSE(linha.empty()) << "answers: " << lidas;
    const Json j = Json::parse(linha);
    ler(j);
    // The break skips the loop's own increment, so lidas is bumped by hand to count the "ultima"
    // line.
    if (j["id"] == "ultima") {
      // Every worker the runtime will ever start is alive and held now.
      threads_no_auge = threads_de(h.pid());
      ::close(trava);
      ++lidas;
      break;
    }
  }
  // The rest of the answers are those of the writes released by the unlock.
  for (; lidas < chamadas.size(); ++lidas) {
    const std::string linha = h.linha();
    ASSERT_FALSE(linha.empty()) << "answers: " << lidas;
    ler(Json::parse(linha));
  }
  envio.join();
  h.encerrar();
  EXPECT_TRUE(outras.empty()) << outras.front();
  // Each call, the last included, is answered exactly once, either ok or busy.
  EXPECT_EQ(ok + recusadas, kChamadas + 1);
  EXPECT_GT(ok, 0);
  EXPECT_GT(recusadas, 0);
  EXPECT_LT(threads_no_auge, 64u + 32u) << "the runtime's 64 workers and the program's own few";
}

// perguntar with id and pergunta still fails on the missing eventos. escolher_arquivo with empty
// args gets past its arguments and answers that it is not available.
TEST_F(HarnessTest, CommandsOfLaterPartsReadTheirArgumentsThenSayTheyAreNotAvailable) {
  EXPECT_EQ(
      uma("perguntar", {{"id", "claude"}, {"pergunta", "oi"}}),
      R"({"id":1,"err":"invalid args `eventos` for command `perguntar`: command perguntar missing required key eventos"})");
  EXPECT_EQ(uma("escolher_arquivo", Json::object()),
            R"({"id":1,"err":"command `escolher_arquivo` is not available in this build"})");
}

// Each case leaves out or mistypes arguments, and the answer names only the first key that fails
// in reading order. For example, the second case lacks both tabela and coluna, and only tabela is
// named.
TEST_F(HarnessTest, ArgumentsAreReadInOrderAndTheFirstFailureIsTheAnswer) {
  const Json ref = ref_local(banco_);
  struct Caso {
    const char* cmd;
    Json args;
    std::string texto;
  };
  // Cases check type rules: rowId must be an integer (1.5 and "7" fail), offset and limit must be
  // unsigned integers (-1 and 5.0 fail), valor takes neither true nor an object, and a referencia
  // array needs 5 elements.
  const Caso casos[] = {
      {"consultar_tabela",
       {{"referencia", ref}, {"offset", 0}, {"limit", 10}},
       "invalid args `tabela` for command `consultar_tabela`: command consultar_tabela missing required key "
       "tabela"},
      {"escrever_celula",
       {{"referencia", ref}, {"rowId", 1}, {"valor", 1}},
       "invalid args `tabela` for command `escrever_celula`: command escrever_celula missing required key "
       "tabela"},
      {"escrever_celula",
       {{"referencia", ref}, {"tabela", "pessoas"}, {"rowId", 1.5}, {"coluna", "nome"}, {"valor", 1}},
       "invalid args `rowId` for command `escrever_celula`: invalid type: floating point `1.5`, expected "
       "i64"},
      {"escrever_celula",
       {{"referencia", ref}, {"tabela", "pessoas"}, {"rowId", "7"}, {"coluna", "nome"}, {"valor", 1}},
       "invalid args `rowId` for command `escrever_celula`: invalid type: string \"7\", expected i64"},
      {"escrever_celula",
       {{"referencia", ref}, {"tabela", "pessoas"}, {"rowId", 1}, {"coluna", "nome"}, {"valor", true}},
       "invalid args `valor` for command `escrever_celula`: data did not match any variant of untagged enum "
       "Cell"},
      {"escrever_celula",
       {{"referencia", ref},
        {"tabela", "pessoas"},
        {"rowId", 1},
        {"coluna", "nome"},
        {"valor", {{"int64", 7}}}},
       "invalid args `valor` for command `escrever_celula`: data did not match any variant of untagged enum "
       "Cell"},
      {"escrever_celula",
       {{"referencia", ref},
        {"tabela", "pessoas"},
        {"rowId", 1},
        {"coluna", "nome"},
        {"valor", 1},
        {"valorAnterior", {{"blobBytes", -1}}}},
       "invalid args `valorAnterior` for command `escrever_celula`: data did not match any variant of "
       "untagged "
       "enum Cell"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", nullptr}, {"offset", 0}, {"limit", 10}},
       "invalid args `tabela` for command `consultar_tabela`: invalid type: null, expected a string"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", "t"}, {"offset", -1}, {"limit", 10}},
       "invalid args `offset` for command `consultar_tabela`: invalid value: integer `-1`, expected u64"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", "t"}, {"offset", 0}, {"limit", 5.0}},
       "invalid args `limit` for command `consultar_tabela`: invalid type: floating point `5.0`, expected "
       "u64"},
      {"abrir_banco",
       {{"referencia", Json::array({"local", "local.arquivo", "/x.db", 0})}},
       "invalid args `referencia` for command `abrir_banco`: invalid length 4, expected struct DatabaseRef "
       "with 5 "
       "elements"},
      {"abrir_banco",
       {{"referencia", {{"deviceId", "local"}, {"path", "/x.db"}}}},
       "invalid args `referencia` for command `abrir_banco`: missing field `packageId`"},
      {"consultar_tabela",
       {{"referencia", ref}, {"tabela", "t"}, {"offset", 0}, {"limit", 1}, {"orderBy", {{"column", "a"}}}},
       "invalid args `orderBy` for command `consultar_tabela`: missing field `direction`"},
      {"varrer_aparelho",
       {{"deviceId", "emulator-5554"}, {"progresso", 3}},
       "invalid args `progresso` for command `varrer_aparelho`: invalid type: expected a channel handle "
       "{\"__cvl_canal\": <number>}"},
      {"abrir_arquivo", Json::object(),
       "invalid args `caminho` for command `abrir_arquivo`: command abrir_arquivo missing required key "
       "caminho"},
  };
  std::vector<Json> chamadas;
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    chamadas.push_back(chamada(i, casos[i].cmd, casos[i].args));
  }
  auto linhas = rodar(chamadas);
  ASSERT_EQ(linhas.size(), std::size(casos));
  for (const auto& l : linhas) {
    // Each answer is tied to its case by id, so the check holds whatever order the answers come
    // in.
    std::size_t i = Json::parse(l)["id"].get<std::size_t>();
    // The whole line must match, so err is a plain string here, not the object used for lines that
    // cannot run.
    EXPECT_EQ(l, Json({{"id", i}, {"err", casos[i].texto}}).dump()) << casos[i].cmd;
  }
}

}  // namespace
}  // namespace cvl::teste
