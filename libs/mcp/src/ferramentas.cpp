// The tools' bodies over the agent, their dispatch by name, and the readers of their arguments.
#include "cvl/mcp/ferramentas.hpp"

#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/sqlite/registros_json.hpp"

namespace cvl::mcp {
namespace {

using nlohmann::json;

json opcional(const std::optional<std::string>& texto) {
  return texto ? json(*texto) : json(nullptr);
}

Resultado<json> contexto_atual(Agente& agente) {
  const Contexto c = agente.ler_contexto();
  return json{{"banco", c.banco ? json_de<json>(*c.banco) : json(nullptr)},
              {"sqlEmFoco", opcional(c.sqlEmFoco)},
              {"tabela", opcional(c.tabela)}};
}

Resultado<json> listar_bancos(Agente& agente) {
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

Resultado<json> descrever_tabela(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto nome = CVL_TRY(argumento_obrigatorio(argumentos, "tabela"));
  const auto tabelas = CVL_TRY(agente.listar_tabelas_do_banco(banco));
  const auto tabela = CVL_TRY(tabela_ou_erro(sqlite::achar_tabela(tabelas, nome), nome));
  return sqlite::json_de<json>(tabela);
}

Resultado<json> consultar(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto instrucao = CVL_TRY(ler_sql(argumentos));
  CVL_TRY(exigir_leitura(instrucao));
  const auto pagina = CVL_TRY(agente.consultar_banco(banco, instrucao, ler_limite(argumentos)));
  return sqlite::json_de<json>(pagina);
}

Resultado<json> escrever(Agente& agente, const json& argumentos) {
  const auto banco = CVL_TRY(resolver_banco(agente, argumentos));
  const auto instrucao = CVL_TRY(ler_sql(argumentos));
  CVL_TRY(exigir_escrita(instrucao));
  const auto linhas = CVL_TRY(agente.escrever_no_banco(banco, instrucao));
  return json{{"linhasAfetadas", linhas}};
}

}  // namespace

Resultado<json> despachar_ferramenta(Agente& agente, std::string_view nome, const json& argumentos) {
  if (nome == "contexto_atual") return contexto_atual(agente);
  if (nome == "listar_bancos") return listar_bancos(agente);
  if (nome == "listar_tabelas") return listar_tabelas(agente, argumentos);
  if (nome == "descrever_tabela") return descrever_tabela(agente, argumentos);
  if (nome == "consultar") return consultar(agente, argumentos);
  if (nome == "escrever") return escrever(agente, argumentos);
  return std::unexpected(
      novo_erro(CodigoDeErro::invalid_argument).com_detalhe("ferramenta", std::string(nome)));
}

std::string identificador_do_banco(const DatabaseRef& referencia) {
  return referencia.packageId + "/" + referencia.path;
}

Resultado<DatabaseRef> resolver_banco(Agente& agente, const json& argumentos) {
  const auto grupos = CVL_TRY(agente.listar_bancos_visiveis());
  const auto banco = CVL_TRY(argumento_obrigatorio(argumentos, "banco"));
  for (const auto& [pacote, bancos] : grupos) {
    for (const auto& b : bancos) {
      if (identificador_do_banco(b) != banco) continue;
      // The window's list comes from outside: the reference is checked here, where it enters the tools.
      CVL_TRY(device::validar_referencia(b));
      return b;
    }
  }
  return std::unexpected(novo_erro(CodigoDeErro::database_not_found).com_detalhe("banco", banco));
}

Resultado<std::string> argumento_obrigatorio(const json& argumentos, std::string_view nome) {
  if (argumentos.is_object()) {
    const auto membro = argumentos.find(nome);
    if (membro != argumentos.end() && membro->is_string()) return membro->get<std::string>();
  }
  return std::unexpected(novo_erro(CodigoDeErro::invalid_argument).com_detalhe("campo", std::string(nome)));
}

Resultado<Instrucao> ler_sql(const json& argumentos) {
  const auto sql = CVL_TRY(argumento_obrigatorio(argumentos, "sql"));
  return CVL_TRY_ENTRADA(classificar_instrucao(sql));
}

std::uint64_t ler_limite(const json& argumentos) {
  if (!argumentos.is_object()) return kLimiteMaximoDePagina;
  const auto membro = argumentos.find("limite");
  if (membro == argumentos.end()) return kLimiteMaximoDePagina;
  // Parsed JSON holds a count without sign, fraction or exponent as unsigned; a value built in code may hold
  // it as signed.
  std::uint64_t limite = 0;
  if (membro->is_number_unsigned()) {
    limite = membro->get<std::uint64_t>();
  } else if (membro->is_number_integer() && membro->get<std::int64_t>() > 0) {
    limite = static_cast<std::uint64_t>(membro->get<std::int64_t>());
  }
  return limite >= 1 && limite <= kLimiteMaximoDePagina ? limite : kLimiteMaximoDePagina;
}

Resultado<sqlite::Table> tabela_ou_erro(const sqlite::Table* tabela, std::string_view nome) {
  if (tabela == nullptr) {
    return std::unexpected(novo_erro(CodigoDeErro::sql, "no such table: " + std::string(nome)));
  }
  return *tabela;
}

json tabelas_para_json(const std::vector<sqlite::Table>& tabelas) {
  json lista = json::array();
  for (const auto& t : tabelas)
    lista.push_back({{"linhas", t.rowCount}, {"nome", t.name}});
  return lista;
}

}  // namespace cvl::mcp
