#include "cvl/mcp/protocolo.hpp"

#include <gtest/gtest.h>

#include "agente_falso.hpp"

namespace cvl::mcp {
namespace {

using nlohmann::json;

// `texto` with "@VERSAO@" as the program's version.
std::string com_versao(std::string texto) {
  const auto onde = texto.find("@VERSAO@");
  if (onde != std::string::npos) texto.replace(onde, 8, kVersaoDoPrograma);
  return texto;
}

std::optional<std::string> responder(Agente& agente, std::string_view corpo) {
  const auto resposta = tratar_mensagem(agente, json::parse(corpo));
  if (!resposta) return std::nullopt;
  return escrever_json(*resposta);
}

TEST(Mensagem, AnswersOrStaysSilentAsTheEnvelopeSays) {
  struct Caso {
    const char* corpo;
    const char* resposta;  // nullptr: no answer
  };
  const Caso casos[] = {
      // No id: nothing runs, nothing is answered.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
      {R"({"method":"tools/call","params":{"name":"escrever","arguments":{"banco":"a.b/x.db","sql":"DELETE FROM t"}}})",
       nullptr},
      {"null", nullptr},
      {"[]", nullptr},
      {R"([{"id":1,"method":"tools/list"}])", nullptr},
      {R"("tools/list")", nullptr},
      // Unknown, missing, non-text or differently cased methods.
      {R"({"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping"})", nullptr},
      {R"({"id":7,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":7})", R"({"error":{"code":-32601,"message":"method not found"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":"x","method":"INITIALIZE"})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":"x","jsonrpc":"2.0"})"},
      {R"({"id":"x","method":"initialize "})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":"x","jsonrpc":"2.0"})"},
      {R"({"id":[1,{"b":1,"a":2}],"method":7})",
       R"({"error":{"code":-32601,"message":"method not found"},"id":[1,{"a":2,"b":1}],"jsonrpc":"2.0"})"},
      // The id comes back whatever it is, objects with sorted keys; "jsonrpc" is never read.
      {R"({"jsonrpc":"1.0","id":1,"method":"initialize"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"corvalen","version":"@VERSAO@"}}})"},
      {R"({"method":"initialize","params":{"protocolVersion":"1999-01-01"},"id":{"z":null,"B":[],"a":{"y":1,"x":2}}})",
       R"({"id":{"B":[],"a":{"x":2,"y":1},"z":null},"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"corvalen","version":"@VERSAO@"}}})"},
      {R"({"id":-2.5,"id":"last","method":"initialize"})",
       R"({"id":"last","jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"corvalen","version":"@VERSAO@"}}})"},
      // tools/call with no usable name runs the tool named "", which fails.
      {R"({"id":null,"method":"tools/call"})",
       R"({"id":null,"jsonrpc":"2.0","result":{"content":[{"text":"cvl:error.invalid_argument","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":null})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"cvl:error.invalid_argument","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":5}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"cvl:error.invalid_argument","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"Contexto_atual"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"cvl:error.invalid_argument","type":"text"}],"isError":true}})"},
      // A tool that succeeds: its value as compact JSON text inside the result; arguments of any kind.
      {R"({"id":4,"method":"tools/call","params":{"name":"contexto_atual","arguments":"ignored"}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"banco\":null,\"sqlEmFoco\":null,\"tabela\":null}","type":"text"}],"isError":false}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"listar_bancos"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"aplicativos\":[]}","type":"text"}],"isError":false}})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    teste::AgenteFalso agente;
    const auto resposta = responder(agente, c.corpo);
    if (c.resposta == nullptr) {
      EXPECT_FALSE(resposta.has_value());
    } else {
      ASSERT_TRUE(resposta.has_value());
      EXPECT_EQ(*resposta, com_versao(c.resposta));
    }
    EXPECT_TRUE(agente.instrucoes.empty()) << "a message ran a statement";
  }
}

TEST(Mensagem, AFailedToolCarriesOnlyItsCodeText) {
  teste::AgenteFalso agente;
  agente.visiveis = {teste::banco_do_aparelho("emulator-5554", "com.app", "databases/a.db")};
  agente.falha_da_operacao = novo_erro(CodigoDeErro::device_unreachable, "secret path");
  const auto resposta = responder(
      agente,
      R"({"id":1,"method":"tools/call","params":{"name":"escrever","arguments":{"banco":"com.app/databases/a.db","sql":"DELETE FROM t"}}})");
  ASSERT_TRUE(resposta);
  EXPECT_EQ(
      *resposta,
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"cvl:error.device_unreachable","type":"text"}],"isError":true}})");
}

TEST(Mensagem, ToolsListGivesTheSixToolsInCatalogueOrder) {
  teste::AgenteFalso agente;
  const auto resposta = responder(agente, R"({"id":2,"method":"tools/list","params":{"cursor":"x"}})");
  ASSERT_TRUE(resposta);
  const std::string banco =
      R"("banco":{"description":"Identificador do banco, no formato pacote/caminho, como listar_bancos devolve.","type":"string"})";
  const std::string esperado =
      R"({"id":2,"jsonrpc":"2.0","result":{"tools":[)"
      R"({"description":"O que a ferramenta esta mostrando agora: banco aberto, tabela em foco e SQL da aba de consulta. Use antes de responder sobre 'essa tabela'.","inputSchema":{"properties":{},"type":"object"},"name":"contexto_atual"},)"
      R"({"description":"Os bancos SQLite encontrados no aparelho, agrupados por aplicativo.","inputSchema":{"properties":{},"type":"object"},"name":"listar_bancos"},)"
      R"({"description":"As tabelas de um banco, com a contagem de linhas de cada uma.","inputSchema":{"properties":{)" +
      banco +
      R"(},"required":["banco"],"type":"object"},"name":"listar_tabelas"},)"
      R"({"description":"As colunas de uma tabela, com tipo e chave primaria.","inputSchema":{"properties":{)" +
      banco +
      R"(,"tabela":{"type":"string"}},"required":["banco","tabela"],"type":"object"},"name":"descrever_tabela"},)"
      R"({"description":"Executa SQL de leitura e devolve as linhas. Recusa instrucao de escrita.","inputSchema":{"properties":{"banco":{"description":"Identificador do banco, no formato pacote/caminho, como listar_bancos devolve.","type":"string"},"limite":{"description":"Maximo 5000.","type":"integer"},"sql":{"type":"string"}},"required":["banco","sql"],"type":"object"},"name":"consultar"},)"
      R"({"description":"Executa SQL que altera o banco e devolve o arquivo ao aparelho. Altera dado real do aplicativo instalado. Recusa instrucao de leitura.","inputSchema":{"properties":{)" +
      banco +
      R"(,"sql":{"type":"string"}},"required":["banco","sql"],"type":"object"},"name":"escrever"}]}})";
  EXPECT_EQ(*resposta, esperado);
}

TEST(EscreverJson, ReplacesIllFormedUtf8InsteadOfThrowing) {
  const json valor = {{"b", std::string("ok\xff\xfe") + "/x"}, {"a", 1.5}, {"c", 5.0}};
  EXPECT_EQ(escrever_json(valor), "{\"a\":1.5,\"b\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD/x\",\"c\":5.0}");
}

}  // namespace
}  // namespace cvl::mcp
