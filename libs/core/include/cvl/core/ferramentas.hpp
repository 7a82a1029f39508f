// The names of the MCP server's tools, in catalogue order, and which of them writes to a database. The server
// (cvl-mcp) gives each its description, schema and function; the assistant runner (cvl-ai) permits exactly
// these to an assistant and marks a call of one that writes. The two libraries stand side by side above core
// and neither may see the other, so the list both must agree on lives here; the server's tests check its
// catalogue against it. Constants only: safe on any thread.
#pragma once

#include <array>
#include <string_view>

namespace cvl {

struct NomeDeFerramenta {
  std::string_view nome;
  bool escreve = false;
};

inline constexpr std::array<NomeDeFerramenta, 6> kFerramentas = {{
    {"contexto_atual", false},
    {"listar_bancos", false},
    {"listar_tabelas", false},
    {"descrever_tabela", false},
    {"consultar", false},
    {"escrever", true},
}};

// Whether `nome` (matched byte for byte) is a tool of the list that writes; a name not in it does not.
constexpr bool ferramenta_escreve(std::string_view nome) {
  for (const auto& f : kFerramentas) {
    if (f.nome == nome) return f.escreve;
  }
  return false;
}

}  // namespace cvl
