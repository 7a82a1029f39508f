// The tools' bodies over the agent, their dispatch by name, and the readers of their arguments.
#include "cvl/mcp/ferramentas.hpp"

#include "cvl/device/pastas_de_trabalho.hpp"

namespace cvl::mcp {

using nlohmann::json;

Resultado<json> despachar_ferramenta(Agente& agente, std::string_view nome, const json& argumentos) {
  static const std::vector<Ferramenta> kCatalogo = catalogo_de_ferramentas();
  for (const auto& f : kCatalogo) {
    if (f.nome == nome) return f.executar(agente, argumentos);
  }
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
