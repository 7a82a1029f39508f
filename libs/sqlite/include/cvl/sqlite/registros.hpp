// The records the engine answers with and that cross to the window and the assistants' tools: a table's
// columns and row count, one SQLite value, one page of a result. Plain data with no behaviour of the engine,
// so code that only carries or writes them (the MCP tools) uses this header without linking the engine.
// Their JSON form is written once, in registros_json.hpp. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cvl::sqlite {

// Schema records.

// The class of a column's declared type, in this fixed order.
enum class ColumnType : std::uint8_t { Integer, Text, Real, Blob, Numeric, Datetime, Unknown };

// "Integer", "Text", ...: the form used in error details (the expected class of a refused cell value).
constexpr std::string_view texto_do_tipo(ColumnType tipo);
// "INTEGER", "TEXT", ...: the form a `Column` carries in JSON.
constexpr std::string_view json_do_tipo(ColumnType tipo);

// In JSON: {"name", "type", "primaryKey"}, in this order.
struct Column {
  std::string name;
  ColumnType type = ColumnType::Unknown;
  bool primaryKey = false;

  friend bool operator==(const Column&, const Column&) = default;
};

// In JSON: {"name", "rowCount", "columns"}, in this order. `columns` in declared order.
struct Table {
  std::string name;
  std::uint64_t rowCount = 0;
  std::vector<Column> columns;

  friend bool operator==(const Table&, const Table&) = default;
};

// The table of `tabelas` whose name equals `nome` byte for byte; none when there is no such table.
inline const Table* achar_tabela(const std::vector<Table>& tabelas, std::string_view nome);

// Values.

// SQL NULL.
struct Null {
  friend bool operator==(Null, Null) = default;
};
// A blob: only its length in bytes is carried (JSON {"blobBytes": n}).
struct Blob {
  std::uint64_t bytes = 0;
  friend bool operator==(const Blob&, const Blob&) = default;
};
// An integer outside +-(2^53-1), as decimal digits led by "-" when negative (JSON {"int64": "digits"}).
// As a value to write, any text; only a valid signed 64-bit decimal is accepted.
struct BigInt {
  std::string digits;
  friend bool operator==(const BigInt&, const BigInt&) = default;
};

// One SQLite value. The alternatives, in this order: Null, Integer (signed 64-bit), Real (64-bit float;
// non-finite values go to JSON as null), Text (valid UTF-8), Blob, BigInt.
using Cell = std::variant<Null, std::int64_t, double, std::string, Blob, BigInt>;

// One page of a result. `rows[i]` has one cell per entry of `columns`; `rowIds[i]` is the rowid of `rows[i]`
// when the page was read with rowids, otherwise `rowIds` is empty. `total` counts the whole table or
// statement. In JSON: {"columns", "rows", "rowIds", "total", "elapsedMs"}.
struct Page {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::vector<std::int64_t> rowIds;
  std::uint64_t total = 0;
  std::uint64_t elapsedMs = 0;

  friend bool operator==(const Page&, const Page&) = default;
};

// The forms of a column class.

namespace detalhe {
struct FormasDoTipo {
  std::string_view texto;
  std::string_view json;
};
// Indexed by the value of `ColumnType`.
inline constexpr std::array<FormasDoTipo, 7> kFormasDoTipo = {{
    {"Integer", "INTEGER"},
    {"Text", "TEXT"},
    {"Real", "REAL"},
    {"Blob", "BLOB"},
    {"Numeric", "NUMERIC"},
    {"Datetime", "DATETIME"},
    {"Unknown", "UNKNOWN"},
}};
}  // namespace detalhe

constexpr std::string_view texto_do_tipo(ColumnType tipo) {
  return detalhe::kFormasDoTipo[static_cast<std::size_t>(tipo)].texto;
}
constexpr std::string_view json_do_tipo(ColumnType tipo) {
  return detalhe::kFormasDoTipo[static_cast<std::size_t>(tipo)].json;
}

inline const Table* achar_tabela(const std::vector<Table>& tabelas, std::string_view nome) {
  for (const Table& tabela : tabelas) {
    if (tabela.name == nome) return &tabela;
  }
  return nullptr;
}

}  // namespace cvl::sqlite
