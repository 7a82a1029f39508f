// The six tools of the server: their catalogue, the dispatch of "tools/call" by name, the readers of their
// arguments and the JSON shapes of their results. The tools keep no state and take no lock; a database can be
// named only by the identifier of one the window declared visible ("<packageId>/<path>"). Every object they
// build is a `nlohmann::json`, so its keys come out in ascending byte order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/mcp/agente.hpp"
#include "cvl/sqlite/registros.hpp"

namespace cvl::mcp {

// One catalogue entry: what "tools/list" sends (name, description, schema), whether the tool writes to the
// database, and the function that runs it with the call's arguments.
struct Ferramenta {
  std::string nome;
  std::string descricao;
  nlohmann::json esquema;
  bool escreve = false;
  Resultado<nlohmann::json> (*executar)(Agente& agente, const nlohmann::json& argumentos) = nullptr;
};

// The six entries, in catalogue order: names and write flags as `kFerramentas` (cvl/core/ferramentas.hpp)
// lists them, the one list the assistants' allow-list and write rule are built from.
std::vector<Ferramenta> catalogo_de_ferramentas();

// Runs the catalogue's tool named `nome` (matched byte for byte) and gives its result, or the `Erro` of the
// first step that failed; a name the catalogue lacks is invalid_argument with the detail "ferramenta".
Resultado<nlohmann::json> despachar_ferramenta(Agente& agente, std::string_view nome,
                                               const nlohmann::json& argumentos);

// The tools' arguments.

// "<packageId>/<path>", nothing escaped.
std::string identificador_do_banco(const DatabaseRef& referencia);

// The visible database whose identifier equals the argument "banco" byte for byte; the first listed wins.
Resultado<DatabaseRef> resolver_banco(Agente& agente, const nlohmann::json& argumentos);

// The text member `nome` of an object (empty accepted); otherwise invalid_argument with the detail "campo".
Resultado<std::string> argumento_obrigatorio(const nlohmann::json& argumentos, std::string_view nome);

// The argument "sql", classified.
Resultado<Instrucao> ler_sql(const nlohmann::json& argumentos);

// The page size of consultar: a whole count from 1 to 5000 as given, anything else 5000.
std::uint64_t ler_limite(const nlohmann::json& argumentos);

Resultado<sqlite::Table> tabela_ou_erro(const sqlite::Table* tabela, std::string_view nome);

// The shapes of the tools' results.

// The records themselves (a database, a table, a page) are written by `json_de<nlohmann::json>`
// (cvl/sqlite/registros_json.hpp), as for the window but with sorted keys.

// The list of listar_tabelas: one {"linhas", "nome"} per table.
nlohmann::json tabelas_para_json(const std::vector<sqlite::Table>& tabelas);

}  // namespace cvl::mcp
