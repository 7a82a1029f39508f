// A read transaction held on a database file where it lives (a user's local file), so that its files copied
// meanwhile hold one committed state: in rollback-journal mode no writer can commit while it is held, and in
// WAL mode no checkpoint can fold the log past it nor the log start over. The connection is read-only, so
// neither it nor its close changes the file or its companions. Only the engine and its tests use this header;
// the copy of a user's file is taken through it by `copiar_arquivo` (`cvl/sqlite/copia_do_arquivo.hpp`).
//
// Example:
//   auto retida = CVL_TRY(LeituraRetida::abrir(arquivo));  // the snapshot is held from here
//   CVL_TRY(retida.copiar_para(pasta / nome));             // its files, copied as that one state
//   auto tabelas = retida.tabelas();                       // counted meanwhile, or none
//
// Thread safety: one object belongs to one task.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/sqlite/registros.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

namespace cvl::sqlite {

class LeituraRetida {
 public:
  // Opens `arquivo` read-only (the name as the system has it), begins a read transaction and reads once, so
  // its snapshot is held. Fails when SQLite cannot read the file that way (not a database, a hot journal
  // that only a writer may roll back, a "-wal" without a shared-memory file it may create).
  static Resultado<LeituraRetida> abrir(const std::filesystem::path& arquivo);

  // Copies the held snapshot into the new file `destino`, so the copy is one committed state: its bytes at
  // the disk's speed where SQLite's locks keep them still, else through SQLite (its backup). Descriptors of
  // the file opened for it are closed only after the connection (a close drops this process's locks on it,
  // the read transaction's among them).
  // Meanwhile the snapshot's tables are counted through the held read.
  Resultado<void> copiar_para(const std::filesystem::path& destino);

  // The snapshot's tables with their rows, as the last `copiar_para` counted them; none when they could not
  // be counted.
  std::optional<std::vector<Table>> tabelas() const;

  LeituraRetida(LeituraRetida&&) noexcept;
  LeituraRetida& operator=(LeituraRetida&&) noexcept;
  ~LeituraRetida();

 private:
  struct Interno;
  explicit LeituraRetida(std::unique_ptr<Interno> interno);
  std::unique_ptr<Interno> interno_;
};

// Puts the row counts of `tabelas` into the record file `registro` as the counts of the copy whose version
// (`versao_do_arquivo` of its main file) is `versao`, where the engine looks for that copy's counts (its
// `ArquivoDeContagens`). A failure to write is not reported: the engine then counts again.
void registrar_contagens(const std::filesystem::path& registro, const VersaoDoArquivo& versao,
                         const std::vector<Table>& tabelas);

}  // namespace cvl::sqlite
