// The small rules between raw input and the engine and the device provider: which SQL counts as read-only,
// which device ids, package names and page sizes are accepted, the guards of the assistants' read and write
// tools and the grouping of databases by application. Every function here is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"

namespace cvl {

// A classified statement: the caller's text trimmed (never empty), and whether its first word is one of
// SELECT, WITH, PRAGMA, EXPLAIN. Only the first word counts: the read path's safety rests on its read-only
// connection, not on this classification.
struct Instrucao {
  std::string sql;
  bool somente_leitura = false;
};

inline constexpr std::uint64_t kLimiteMaximoDePagina = 5000;

std::expected<Instrucao, ErroDeEntrada> classificar_instrucao(std::string_view texto);

// The trimmed device id.
std::expected<std::string, ErroDeEntrada> validar_aparelho(std::string_view texto);

// The trimmed package name: dot-separated parts, the first an ASCII letter then letters, digits and "_", at
// least one more part of letters, digits, "_" and "-".
std::expected<std::string, ErroDeEntrada> validar_pacote(std::string_view texto);

// A page size from 1 to 5000.
std::expected<void, Erro> validar_limite(std::uint64_t limite);

// Guard of the read tool: refuses a statement that is not read-only.
std::expected<void, Erro> exigir_leitura(const Instrucao& instrucao);
// Guard of the write tool: refuses a read-only statement.
std::expected<void, Erro> exigir_escrita(const Instrucao& instrucao);

// Groups by packageId, the groups in order of first appearance and each in input order.
std::vector<std::pair<std::string, std::vector<DatabaseRef>>> agrupar_por_aplicativo(
    std::vector<DatabaseRef> bancos);

}  // namespace cvl
