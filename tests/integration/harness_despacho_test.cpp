// cvl-harness's dispatcher and line frame: command names, lines that cannot run, and how arguments are read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
  const std::string fundo(50'000, '[');
  h.enviar_linha(fundo);
  h.enviar_linha(R"({"id":1,"cmd":"abrir_banco","args":)" + fundo);
  h.enviar_linha(R"({"id":{"b":[2],"a":1},"cmd":"abrir_banco","args":{"referencia":)");
  h.enviar_linha(R"({"id":3})");
  h.enviar_linha(R"({"cmd":"abrir_banco"})");
  h.enviar(4, "abrir_banco", Json::object());
  std::map<std::string, std::string> por_id;
  for (const auto& l : h.encerrar())
    por_id[Json::parse(l)["id"].dump()] = sem_origem(l);
  const auto erro = [](std::string_view id, std::string_view mensagem) {
    return fmt::format(R"({{"id":{},"err":{{"code":"invalid_argument","details":{{"message":"{}"}},)"
                       R"("origem":"*"}}}})",
                       id, mensagem);
  };
  EXPECT_EQ(por_id.size(), 4u);
  EXPECT_EQ(por_id["1"], erro("1", "aninhamento acima de 127 niveis no byte 161"));
  EXPECT_EQ(por_id[R"({"b":[2],"a":1})"], erro(R"({"b":[2],"a":1})", "nao e um objeto JSON"));
  EXPECT_EQ(por_id["3"], erro("3", R"(faltam \"id\" ou \"cmd\" (texto))"));
  // The line after them all still runs.
  EXPECT_EQ(por_id["4"].rfind(R"({"id":4,"err":)", 0), 0u) << por_id["4"];
}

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
  std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(estado, linha)) {
    if (linha.starts_with("Threads:")) return std::stoul(linha.substr(8));
  }
  return 0;
}

TEST_F(HarnessTest, ABurstOfReportsIsAnsweredOnAFewThreads) {
  Harness h(ambiente());
  const Json relato = {{"camada", "interface"}, {"classe", "a"}, {"metodo", "b"}, {"motivo", "c"}};
  constexpr int kChamadas = 1100;
  std::size_t mais_threads = 0;
  // Sent from a thread of their own while the answers are read, so neither pipe fills up.
  std::thread envio([&] {
    for (int i = 0; i < kChamadas; ++i)
      h.enviar(i, "registrar_erro", {{"relato", relato}});
  });
  int guardados = 0;
  int recusados = 0;
  for (int i = 0; i < kChamadas; ++i) {
    const std::string linha = h.linha();
    if (linha.empty()) {
      envio.join();
      FAIL() << "answers: " << i;
    }
    if (i % 100 == 0) mais_threads = std::max(mais_threads, threads_de(h.pid()));
    const Json j = Json::parse(linha);
    if (j.contains("ok")) {
      ++guardados;
    } else {
      // Never lost without a word: a call past the line is told so.
      EXPECT_EQ(j["err"], "command `registrar_erro` could not be started: Resource temporarily unavailable");
      ++recusados;
    }
  }
  envio.join();
  h.encerrar();
  EXPECT_EQ(guardados + recusados, kChamadas);
  EXPECT_GE(guardados, 1025);  // one running and a full line are always taken
  EXPECT_LT(mais_threads, 32u);
}

TEST_F(HarnessTest, CommandsOfLaterPartsReadTheirArgumentsThenSayTheyAreNotAvailable) {
  EXPECT_EQ(
      uma("perguntar", {{"id", "claude"}, {"pergunta", "oi"}}),
      R"({"id":1,"err":"invalid args `eventos` for command `perguntar`: command perguntar missing required key eventos"})");
  EXPECT_EQ(uma("escolher_arquivo", Json::object()),
            R"({"id":1,"err":"command `escolher_arquivo` is not available in this build"})");
}

TEST_F(HarnessTest, ArgumentsAreReadInOrderAndTheFirstFailureIsTheAnswer) {
  const Json ref = ref_local(banco_);
  struct Caso {
    const char* cmd;
    Json args;
    std::string texto;
  };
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
    std::size_t i = Json::parse(l)["id"].get<std::size_t>();
    EXPECT_EQ(l, Json({{"id", i}, {"err", casos[i].texto}}).dump()) << casos[i].cmd;
  }
}

}  // namespace
}  // namespace cvl::teste
