// `Agente`: the only way the server's tools reach databases and the window's state.
//
// The server shares one object among all its requests, which run at the same time on several threads, so
// every implementation must be safe to call from several threads at once. Arguments are borrowed; results
// are new values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/sqlite/registros.hpp"

namespace cvl::mcp {

// What the window shows now; all three are empty until the window first says.
struct Contexto {
  std::optional<DatabaseRef> banco;
  std::optional<std::string> tabela;
  std::optional<std::string> sqlEmFoco;

  friend bool operator==(const Contexto&, const Contexto&) = default;
};

// The databases of one application: its packageId and its databases, in the window's order.
using GrupoDeBancos = std::pair<std::string, std::vector<DatabaseRef>>;

// The operations on one database take a reference that the tools' lookup (`resolver_banco`) checked with
// `device::validar_referencia`; they check it no further.
class Agente {
 public:
  virtual ~Agente() = default;

  // The databases the window declared visible, grouped by application in order of first appearance.
  virtual Resultado<std::vector<GrupoDeBancos>> listar_bancos_visiveis() = 0;

  // The tables of a database, with their columns and row counts.
  virtual Resultado<std::vector<sqlite::Table>> listar_tabelas_do_banco(const DatabaseRef& referencia) = 0;

  // The first page, at most `limite` rows (1 to 5000), of a statement the caller classified as read-only.
  virtual Resultado<sqlite::Page> consultar_banco(const DatabaseRef& referencia, const Instrucao& instrucao,
                                                  std::uint64_t limite) = 0;

  // Runs a statement the caller classified as a write and returns the changed-row count once the change has
  // reached the database's origin (the device or the local file).
  virtual Resultado<std::uint64_t> escrever_no_banco(const DatabaseRef& referencia,
                                                     const Instrucao& instrucao) = 0;

  // A copy of what the window shows now.
  virtual Contexto ler_contexto() = 0;
};

}  // namespace cvl::mcp
