// A POST "/mcp" once its body is in: the JSON value, the bearer token in the raw header, the JSON-RPC message
// and the tools, over an agent that answers with one database, one table and one page. An input that starts
// with "POST " is a raw header up to its blank line and the body after it; any other input is a body sent
// with the right token.
#include "alvo.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agente_falso.hpp"
#include "endpoint.hpp"

namespace {

using namespace cvl;
using namespace cvl::mcp;

constexpr std::string_view kCabecalho =
    "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nContent-Type: application/json\r\n"
    "Authorization: Bearer token-do-fuzz\r\n\r\n";

std::shared_ptr<teste::AgenteFalso> agente_com_um_banco() {
  auto agente = std::make_shared<teste::AgenteFalso>();
  const DatabaseRef banco = teste::banco_do_aparelho("emulator-5554", "com.exemplo", "databases/app.db");
  agente->visiveis = {banco};
  const std::vector<sqlite::Column> colunas = {{"id", sqlite::ColumnType::Integer, true},
                                               {"nome", sqlite::ColumnType::Text, false},
                                               {"peso", sqlite::ColumnType::Real, false},
                                               {"foto", sqlite::ColumnType::Blob, false}};
  agente->tabelas = {sqlite::Table{.name = "pessoas", .rowCount = 2, .columns = colunas}};
  agente->pagina =
      sqlite::Page{.columns = colunas,
                   .rows = {{std::int64_t{1}, std::string("Ana"), 61.5, sqlite::Blob{12}},
                            {sqlite::BigInt{"9223372036854775808"}, sqlite::Null{}, 0.0, sqlite::Null{}}},
                   .rowIds = {1, 2},
                   .total = 2,
                   .elapsedMs = 3};
  agente->linhas_alteradas = 1;
  agente->contexto = Contexto{.banco = banco, .tabela = "pessoas", .sqlEmFoco = "SELECT * FROM pessoas"};
  return agente;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string_view entrada = fuzz::como_texto(dados, tamanho);
  std::string_view cabecalho = kCabecalho;
  std::string_view corpo = entrada;
  if (entrada.starts_with("POST ")) {
    const auto fim = entrada.find("\r\n\r\n");
    cabecalho = entrada.substr(0, fim == entrada.npos ? entrada.size() : fim + 4);
    corpo = entrada.substr(cabecalho.size());
  }
  // A fresh agent each time: it keeps what it was asked.
  const EstadoDaRota rota{.token = "token-do-fuzz", .agente = agente_com_um_banco(), .porta = 4321};
  const Resposta resposta = atender_mcp(rota, cabecalho, corpo);
  fuzz::exigir(
      resposta.status == 200 || resposta.status == 202 || resposta.status == 400 || resposta.status == 401,
      "status 200, 202, 400 ou 401");
  if (resposta.status == 200) {
    fuzz::exigir(!nlohmann::json::parse(resposta.corpo, nullptr, false).is_discarded(), "resposta em JSON");
  }
  return 0;
}
