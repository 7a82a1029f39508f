// The SQLite engine: with the operations on a whole file beside it (`arquivo_local.hpp`: the local-file
// guard, the fold of a "-wal"), the only part of the program that opens database files; every connection goes
// through one open with one set of safeguards.
//
// Every operation of `Motor` is given the working folder of one database (a local folder holding the copy of
// its main file and of the "-wal", "-shm" and "-journal" companions copied with it). The operation finds the
// main file, opens its own connection, does its work and closes the connection before it returns. Only row
// counts survive a call: a table's count, and the total of a read statement, are kept with the version of
// the file they were taken from (its identity, size, times, change counter and "-wal" header) and reused
// while the file still has that version. Reads run on a read-only connection, writes on a read-write one.
//
// Thread safety: one object may be shared and called from any number of threads at once, also on the same
// working folder; SQLite's file locking orders the calls, and a connection that meets a lock waits up to 5 s
// before it fails with `database_locked`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/sqlite/registros.hpp"

namespace cvl::sqlite {

// Page requests.

struct Ordem {
  std::string coluna;
  bool descendente = false;

  friend bool operator==(const Ordem&, const Ordem&) = default;
};

// A page request: optional sort, rows to skip, page size (1 to 5000).
struct PedidoDePagina {
  std::optional<Ordem> ordem;
  std::uint64_t offset = 0;
  std::uint64_t limit = 50;

  friend bool operator==(const PedidoDePagina&, const PedidoDePagina&) = default;
};

// The most that the answer carrying one page may take as JSON, checked while the page's rows are read (before
// the answer is built): a page that would pass it fails with `invalid_argument`, asking for fewer rows or
// columns. The size counted is the larger form, the page as a JSON text inside an MCP tool result.
inline constexpr std::uint64_t kLimiteDaResposta = std::uint64_t{64} * 1024 * 1024;

// The engine.

class Motor {
 public:
  virtual ~Motor() = default;

  // The user tables of the database, by name in byte order, each with its columns and row count.
  virtual Resultado<std::vector<Table>> abrir(const std::filesystem::path& pasta) const = 0;

  // One page of a table, with the rowid of every row when the table has rowids; `total` is its row count.
  virtual Resultado<Page> ler_pagina(const std::filesystem::path& pasta, std::string_view tabela,
                                     const PedidoDePagina& pedido) const = 0;

  // One page of a read-only statement's result (`pedido.ordem` is not used); `rowIds` is empty.
  virtual Resultado<Page> executar_leitura(const std::filesystem::path& pasta, const Instrucao& instrucao,
                                           const PedidoDePagina& pedido) const = 0;

  // Runs a write statement, or several, and checkpoints the log into the main file. Returns the change count
  // of the last INSERT, UPDATE or DELETE.
  virtual Resultado<std::uint64_t> executar_escrita(const std::filesystem::path& pasta,
                                                    const Instrucao& instrucao) const = 0;

  // Sets one cell, found by the row's rowid, after checking the value against the column's class. Given
  // `anterior`, the cell's value as the page showed it, only a row that still holds it is written; otherwise
  // `database_not_found`, that the row changed since it was shown, and nothing is written.
  virtual Resultado<void> gravar_celula(const std::filesystem::path& pasta, std::string_view tabela,
                                        std::int64_t rowid, std::string_view coluna, const Cell& valor,
                                        const std::optional<Cell>& anterior) const = 0;
};

// Where the tables' row counts of a working copy are also kept on disk, for the program's later processes:
// the record file for the copy whose main file is `principal`, or none to keep them in memory only. A count
// read back from it is used only for the very version of the copy it was taken of, as one kept in memory.
using ArquivoDeContagens = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// The row counts that the engine took, each kept with the version of the file it counted, so that an
// unchanged working copy is not counted again. Internal to the engine.
class MemoriaDeContagens;
std::shared_ptr<MemoriaDeContagens> nova_memoria_de_contagens(ArquivoDeContagens onde = {});

// The SQLite implementation. Its one field is the memory of counts, shared by its copies.
class MotorSqlite final : public Motor {
 public:
  MotorSqlite() = default;
  explicit MotorSqlite(ArquivoDeContagens onde) : contagens_(nova_memoria_de_contagens(std::move(onde))) {}

  Resultado<std::vector<Table>> abrir(const std::filesystem::path& pasta) const override;
  Resultado<Page> ler_pagina(const std::filesystem::path& pasta, std::string_view tabela,
                             const PedidoDePagina& pedido) const override;
  Resultado<Page> executar_leitura(const std::filesystem::path& pasta, const Instrucao& instrucao,
                                   const PedidoDePagina& pedido) const override;
  Resultado<std::uint64_t> executar_escrita(const std::filesystem::path& pasta,
                                            const Instrucao& instrucao) const override;
  Resultado<void> gravar_celula(const std::filesystem::path& pasta, std::string_view tabela,
                                std::int64_t rowid, std::string_view coluna, const Cell& valor,
                                const std::optional<Cell>& anterior) const override;

 private:
  std::shared_ptr<MemoriaDeContagens> contagens_ = nova_memoria_de_contagens();
};

// The engine of the application state, as a shared handle to the interface.
std::shared_ptr<Motor> novo_motor_sqlite(ArquivoDeContagens onde = {});

// SQLite's quick_check of the database file `principal`, which nothing may be written back without passing:
// `corrupt`, with SQLite's first finding as "message", when it fails. Reads only.
Resultado<void> verificar_integridade(const std::filesystem::path& principal);

}  // namespace cvl::sqlite
