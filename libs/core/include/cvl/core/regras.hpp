// The small rules between raw input and the engine and the device provider: which SQL counts as read-only,
// which device ids, package names and page sizes are accepted, the guards of the assistants' read and write
// tools, the grouping of databases by application, and `DatabaseRef`, the record that names one database
// everywhere. Every function here is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cvl/core/erro.hpp"

namespace cvl {

// Names one database. On a device: `path` is relative to the package's data folder ("databases/notes.db") and
// `sidecars` the companions found beside it, in the order "-wal", "-shm", "-journal". A local file has
// deviceId "local", packageId "local.arquivo", its full local path, sizeBytes 0 and no sidecars.
struct DatabaseRef {
  std::string deviceId;
  std::string packageId;
  std::string path;
  std::uint64_t sizeBytes = 0;
  std::vector<std::string> sidecars = {};

  friend bool operator==(const DatabaseRef&, const DatabaseRef&) = default;
};

inline constexpr std::string_view kAparelhoLocal = "local";
inline constexpr std::string_view kPacoteLocal = "local.arquivo";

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

template <>
struct std::hash<cvl::DatabaseRef> {
  std::size_t operator()(const cvl::DatabaseRef& ref) const noexcept;
};
