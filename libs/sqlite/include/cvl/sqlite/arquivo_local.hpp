// Operations on a whole database file, beside the engine's operations on a working folder: the guard that
// writes a working copy (or one edited cell) back into a local file only while nobody else committed to it,
// and the fold of a "-wal" into its main file. They open through the engine's one connection function (busy
// wait of 5 s, defensive mode, the authorizer) and answer the same codes: `database_locked` for a lock or a
// log that stays, `corrupt` for a damaged file, `permission_denied` for any other refusal of SQLite.
//
// Thread safety: a guard belongs to the one task that holds its working copy; `dobrar_wal` may be called
// from any thread.
//
// Example:
//   // A whole copy written back: the guard is opened before the copy it checks the file against.
//   GuardaDeArquivoLocal guarda(arquivo);
//   CVL_TRY(guarda.copiar_para(pasta / nome));
//   ... change the copy in `pasta` through the engine ...
//   CVL_TRY(dobrar_wal(pasta / nome, Verificacao::nenhuma));
//   CVL_TRY(guarda.gravar(pasta / nome));  // database_locked when anyone committed to `arquivo` since
//
//   // One cell, into the file itself: the write lock is held from the read of its state to the edit.
//   GuardaDeArquivoLocal guarda(arquivo);
//   guarda.reservar();
//   CVL_TRY(guarda.gravar_celula(tabela, rowid, coluna, valor));
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "cvl/core/erro.hpp"
#include "cvl/sqlite/registros.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

namespace cvl::sqlite {

// A connection to a local file, opened before its working copy is taken and kept until the write-back, which
// goes through it: it refuses to put the copy over what another connection committed to the file since the
// guard was opened. The file name is taken as the system gives it (it need not be UTF-8).
class GuardaDeArquivoLocal {
 public:
  // Opens `arquivo` read-write without creating it and reads it once; a failure is kept and answered by the
  // first write-back (a file SQLite can only read still gets a guard, whose write-back fails on its own).
  explicit GuardaDeArquivoLocal(const std::filesystem::path& arquivo);
  ~GuardaDeArquivoLocal();
  GuardaDeArquivoLocal(const GuardaDeArquivoLocal&) = delete;
  GuardaDeArquivoLocal& operator=(const GuardaDeArquivoLocal&) = delete;

  // Copies the file, as it is now, into the new file `destino` from one read transaction of this connection
  // (its bytes at the disk's speed where SQLite's locks keep them still, else through SQLite), and makes that
  // the state the write-backs check against: the copy is of exactly the state a later commit would go over.
  Resultado<void> copiar_para(const std::filesystem::path& destino);

  // Copies the database `copia` into the file page by page, in one write transaction of the file itself, so
  // readers and writers that have it open stay consistent and the file keeps its inode, mode and links.
  // `database_locked` and nothing written when anyone else committed to the file since the guard opened;
  // `database_locked` too when another file took its path while it was written (the write is not in the file
  // at the path). So for `gravar_celula`.
  Resultado<void> gravar(const std::filesystem::path& copia);

  // For a cell edit that comes right after: takes the file's write lock now and makes the state under it the
  // one `gravar_celula` checks against, so no commit of anyone can come between that read and the edit. A
  // failure is kept and answered by `gravar_celula`.
  void reservar();

  // Sets one cell in the file itself, found by the row's rowid, as the engine's `gravar_celula` sets it in a
  // working copy (the same checks and errors), inside one write transaction of the file that first proves
  // that nobody else committed to it since the guard opened: else `database_locked` and nothing written.
  // Only the pages of that row are written. A failure of the file itself (its folder cannot take a journal,
  // a full disk) is `permission_denied`, as for `gravar`.
  Resultado<void> gravar_celula(std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                                const Cell& valor, const std::optional<Cell>& anterior = std::nullopt);

  // The file's version now (`versao_do_arquivo`), read without dropping any lock of the guard's connection;
  // none when it cannot be told. Under `reservar`'s lock it is the state that the edit goes over.
  std::optional<VersaoDoArquivo> versao() const;

  // After a write through this guard: the file's version as that write left it, when the guard's connection
  // then shows no commit of anyone else since its own (a read transaction makes it look at the file again);
  // none otherwise.
  std::optional<VersaoDoArquivo> versao_depois_da_escrita();

  // The guard's close then leaves the file's log as it is (no checkpoint at the close), as a file that had a
  // log when the guard came keeps one: the version its write left still holds after the close.
  void manter_log_ao_fechar();

 private:
  // The writes, before the check that the file at the path is still the one written.
  Resultado<void> gravar_sem_conferir(const std::filesystem::path& copia);
  Resultado<void> gravar_celula_sem_conferir(std::string_view tabela, std::int64_t rowid,
                                             std::string_view coluna, const Cell& valor,
                                             const std::optional<Cell>& anterior);

  struct Interno;
  std::unique_ptr<Interno> interno_;
};

// What `dobrar_wal` checks once the log is folded.
enum class Verificacao { nenhuma, rapida };

// Folds the "-wal" of the database file `principal` into it and empties it, so the main file alone holds
// every committed change; nothing to do when there is no log. `database_locked` when the log stays (another
// connection holds it). With `Verificacao::rapida`, SQLite's quick_check must then pass, else `corrupt`
// with its first finding as the message.
Resultado<void> dobrar_wal(const std::filesystem::path& principal, Verificacao verificacao);

}  // namespace cvl::sqlite
