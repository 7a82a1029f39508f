// The tools' catalogue: each tool's name, description and input schema.
#include "cvl/mcp/ferramentas.hpp"
#include "cvl/sqlite/registros_json.hpp"

namespace cvl::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kDescricaoDoBanco =
    "Identificador do banco, no formato pacote/caminho, como listar_bancos devolve.";

// A string schema, {"type":"string"}, with "description" added only when one is given, so texto()
// leaves it out.
json texto(std::string_view descricao = {}) {
  json p = {{"type", "string"}};
  if (!descricao.empty()) p["description"] = descricao;
  return p;
}

// Always has "properties" and "type", even with no properties, and adds "required" only when a
// name is required: esquema({{"banco", texto()}}, {"banco"}) gives
// {"properties":{"banco":{"type":"string"}},"required":["banco"],"type":"object"}.
json esquema(json propriedades, const std::vector<std::string>& obrigatorios) {
  json e = {{"properties", std::move(propriedades)}, {"type", "object"}};
  if (!obrigatorios.empty()) e["required"] = obrigatorios;
  return e;
}

// Absent text becomes JSON null rather than a missing key, so every context answer has the same
// keys.
json opcional(const std::optional<std::string>& texto) {
  return texto ? json(*texto) : json(nullptr);
}

// Takes no arguments and cannot fail: each of the three fields is present in the answer, null
// until the window has told the agent about it.
Resultado<json> contexto_atual(Agente& agente, const json& /*argumentos*/) {
  const Contexto c = agente.ler_contexto();
  return json{{"banco", c.banco ? json_de<json>(*c.banco) : json(nullptr)},
              {"sqlEmFoco", opcional(c.sqlEmFoco)},
              {"tabela", opcional(c.tabela)}};
}

// Keeps the agent's grouping and order: one entry per application, and each database identified by
// the same "<packageId>/<path>" text that resolver_banco later matches.
Resultado<json> listar_bancos(Agente& agente, const json& /*argumentos*/) {
  const auto grupos = CVL_TRY(agente.listar_bancos_visiveis());
  json aplicativos = json::array();
  for (const auto& [pacote, bancos] : grupos) {
    json lista = json::array();
    for (const auto& b : bancos) {
      lista.push_back({{"banco", identificador_do_banco(b)}, {"bytes", b.sizeBytes}, {"caminho", b.path}});
    }
    aplicativos.push_back({{"bancos", std::move(lista)}, {"pacote", pacote}});
  }
  return json{{"aplicativos", std::move(aplicativos)}};
}

Resultado<json> listar_tabelas(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto tabelas = CVL_TRY(agente.listar_tabelas_do_banco(banco));
  return json{{"tabelas", tabelas_para_json(tabelas)}};
}

// The database is resolved before "tabela" is read, so a call missing both is refused for "banco".
// Every table is listed and the named one picked from that list, and a name not found becomes an
// error.
Resultado<json> descrever_tabela(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto nome = CVL_TRY(argumento_obrigatorio(argumentos, "tabela"));
  const auto tabelas = CVL_TRY(agente.listar_tabelas_do_banco(banco));
  const auto tabela = CVL_TRY(tabela_ou_erro(sqlite::achar_tabela(tabelas, nome), nome));
  return sqlite::json_de<json>(tabela);
}

// The statement must be read-only before the agent is called, so a write never reaches
// consultar_banco. A missing or out-of-range "limite" gives 5000 rows.
Resultado<json> consultar(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto instrucao = CVL_TRY(ler_sql(argumentos));
  CVL_TRY(exigir_leitura(instrucao));
  const auto pagina = CVL_TRY(agente.consultar_banco(banco, instrucao, ler_limite(argumentos)));
  return sqlite::json_de<json>(pagina);
}

// Mirrors consultar with the opposite check, so a read-only statement is refused before anything
// is written.
Resultado<json> escrever(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto instrucao = CVL_TRY(ler_sql(argumentos));
  CVL_TRY(exigir_escrita(instrucao));
  const auto linhas = CVL_TRY(agente.escrever_no_banco(banco, instrucao));
  return json{{"linhasAfetadas", linhas}};
}

}  // namespace

// The entries are pushed in catalogue order. Only escrever carries the write flag true, and its
// function is the one paired with its name here.
std::vector<Ferramenta> catalogo_de_ferramentas() {
  std::vector<Ferramenta> c;
  c.push_back(
      {"contexto_atual",
       "O que a ferramenta esta mostrando agora: banco aberto, tabela em foco e SQL da aba de consulta. "
       "Use antes de responder sobre 'essa tabela'.",
       esquema(json::object(), {}), false, contexto_atual});
  c.push_back({"listar_bancos", "Os bancos SQLite encontrados no aparelho, agrupados por aplicativo.",
               esquema(json::object(), {}), false, listar_bancos});
  c.push_back({"listar_tabelas", "As tabelas de um banco, com a contagem de linhas de cada uma.",
               esquema({{"banco", texto(kDescricaoDoBanco)}}, {"banco"}), false, listar_tabelas});
  c.push_back({"descrever_tabela", "As colunas de uma tabela, com tipo e chave primaria.",
               esquema({{"banco", texto(kDescricaoDoBanco)}, {"tabela", texto()}}, {"banco", "tabela"}),
               false, descrever_tabela});
  c.push_back({"consultar", "Executa SQL de leitura e devolve as linhas. Recusa instrucao de escrita.",
               esquema({{"banco", texto(kDescricaoDoBanco)},
                        {"limite", {{"description", "Maximo 5000."}, {"type", "integer"}}},
                        {"sql", texto()}},
                       {"banco", "sql"}),
               false, consultar});
  c.push_back(
      {"escrever",
       "Executa SQL que altera o banco e devolve o arquivo ao aparelho. Altera dado real do aplicativo "
       "instalado. Recusa instrucao de leitura.",
       esquema({{"banco", texto(kDescricaoDoBanco)}, {"sql", texto()}}, {"banco", "sql"}), true, escrever});
  return c;
}

}  // namespace cvl::mcp
