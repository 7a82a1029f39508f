// The tools' catalogue: each tool's name, description and input schema.
#include "cvl/mcp/ferramentas.hpp"

namespace cvl::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kDescricaoDoBanco =
    "Identificador do banco, no formato pacote/caminho, como listar_bancos devolve.";

json texto(std::string_view descricao = {}) {
  json p = {{"type", "string"}};
  if (!descricao.empty()) p["description"] = descricao;
  return p;
}

json esquema(json propriedades, const std::vector<std::string>& obrigatorios) {
  json e = {{"properties", std::move(propriedades)}, {"type", "object"}};
  if (!obrigatorios.empty()) e["required"] = obrigatorios;
  return e;
}

}  // namespace

std::vector<Ferramenta> catalogo_de_ferramentas() {
  std::vector<Ferramenta> c;
  c.push_back(
      {"contexto_atual",
       "O que a ferramenta esta mostrando agora: banco aberto, tabela em foco e SQL da aba de consulta. "
       "Use antes de responder sobre 'essa tabela'.",
       esquema(json::object(), {})});
  c.push_back({"listar_bancos", "Os bancos SQLite encontrados no aparelho, agrupados por aplicativo.",
               esquema(json::object(), {})});
  c.push_back({"listar_tabelas", "As tabelas de um banco, com a contagem de linhas de cada uma.",
               esquema({{"banco", texto(kDescricaoDoBanco)}}, {"banco"})});
  c.push_back({"descrever_tabela", "As colunas de uma tabela, com tipo e chave primaria.",
               esquema({{"banco", texto(kDescricaoDoBanco)}, {"tabela", texto()}}, {"banco", "tabela"})});
  c.push_back({"consultar", "Executa SQL de leitura e devolve as linhas. Recusa instrucao de escrita.",
               esquema({{"banco", texto(kDescricaoDoBanco)},
                        {"limite", {{"description", "Maximo 5000."}, {"type", "integer"}}},
                        {"sql", texto()}},
                       {"banco", "sql"})});
  c.push_back(
      {"escrever",
       "Executa SQL que altera o banco e devolve o arquivo ao aparelho. Altera dado real do aplicativo "
       "instalado. Recusa instrucao de leitura.",
       esquema({{"banco", texto(kDescricaoDoBanco)}, {"sql", texto()}}, {"banco", "sql"})});
  return c;
}

}  // namespace cvl::mcp
