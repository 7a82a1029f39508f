// The working folders: where the copies of databases are kept on the local disk.
//
// A database is its identity (`identidade_do_banco`): its device, its package and its exact path, whatever
// else a reference to it carries. Its working folder, the lock of that folder, its working-copy cache entry
// and its before-agent copy all follow that identity, so two references to one database (two scans) share
// them, and two databases never do. Layout under the base folder (`pasta_base`):
//   corvalen/local/<16 hex digits>                  the copy of a local database file, rebuilt when the file
//                                                   changed
//   corvalen/local/<16 hex digits>%copia            the record of what that copy is a copy of
//   <a working folder>%contagens                    the row counts of its tables (the engine's)
//   <a working folder>%nova                         its new contents while they are made (`substituir_pasta`)
//   corvalen/local%lixo/<pid>-<n>                   the old contents of a local copy's folder, which a thread
//                                                   of that process removes (`refazer_copia_local`)
//   corvalen/travas/<16 hex digits>                 the lock file of a database's working folder
//   corvalen/<device>/<package>/<name of the path>  the copy of a device database, reused across pulls
//   <that folder>%estado                            the record of the device's state that copy is of, kept
//                                                   only while the folder is whole (the app's)
//   antes-do-agente/<run id>/<device>/<package>/<name of the path>   the copy kept before an assistant's
//                                                                   first write to a database in that run
//   antes-do-agente/<run id>/<device>/<package>/.parcial-<UUID>     that copy while it is made
//   antes-do-agente/<run id>/<device>/<package>/.restaurar-<UUID>   the main file an undo checks and pushes
// The name of the path is the path with "/" as "_", "_" as "%5F" and "%" as "%25", so no two paths share
// one ("databases/a/b.db" is "databases_a_b.db", "databases/a_b.db" is "databases_a%5Fb.db"); a name that
// would pass 255 bytes keeps its first bytes and ends in "%-" and 16 hex digits of the path's FNV-1a 64. A
// local file is device "local", package "local.arquivo" and its canonical path.
// Every folder is created with mode 0700. A reference from outside is checked once, where it enters the
// process (`validar_referencia`); the folders of a device database are then built from it without a second
// look. Nothing here holds state or locks; callers serialise the use of one folder. A name is one safe
// component when it is not empty, ".", "..", holds no "/" or NUL and has at most 255 bytes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"

namespace cvl::device {

// Checks what a reference from outside may carry before it names a folder or reaches a device command: a
// local one a non-empty path without NUL; a device one a device id, a package id, the path's folder name
// and the path's file name that are each one safe component, a valid package id, and sidecars that are the
// path with "-wal", "-shm" or "-journal". `invalid_argument` with "campo" naming the first bad field.
Resultado<void> validar_referencia(const DatabaseRef& referencia);

// The base of the working folders: $XDG_CACHE_HOME (absolute), else ~/.cache; when neither can be had, a
// private per-user folder in the temporary folder. Computed anew on every call; it fails only when even the
// private temporary folder cannot be made safe.
Resultado<std::filesystem::path> pasta_base();

// Fills a fresh folder with a working copy.
using EncherPasta = std::function<Resultado<void>(const std::filesystem::path& pasta)>;

// Gives the working folder `pasta` new contents as a whole: `encher` fills a fresh folder beside it (made
// anew, so nothing planted there is written through), which then trades places with `pasta` in one rename
// and the old contents are removed. A kill at any point leaves the old folder whole or the new one whole;
// a failure of `encher` leaves the old one. No file of the old contents is ever cut or written over, since
// another process may have it mapped through SQLite (its "-shm"). The caller holds the folder's lock alone.
// With `lixeira`, the old contents are renamed into that folder and removed there by a thread of this
// process after the call returns (what a process that died left there, the next one removes).
Resultado<void> substituir_pasta(const std::filesystem::path& pasta, const EncherPasta& encher,
                                 const std::optional<std::filesystem::path>& lixeira = std::nullopt);

// Waits until this process's thread has removed every old folder handed to it so far.
void esvaziar_lixeira();

// The bin where `refazer_copia_local` puts a local copy's old contents: "<base>/corvalen/local%lixo".
std::filesystem::path lixeira_local(const std::filesystem::path& base);

// Makes the fresh working copy of the local database file `caminho` under `base` and gives its folder:
// `encher` fills it through `substituir_pasta`, the old contents going to `lixeira_local(base)`.
// `database_not_found` when `caminho` is not a regular file. The caller holds the folder's lock alone.
Resultado<std::string> refazer_copia_local(const std::filesystem::path& caminho,
                                           const std::filesystem::path& base, const EncherPasta& encher);

// The working folder of the local database file `caminho` under `base` (`refazer_copia_local` fills it).
std::filesystem::path pasta_da_copia_local(const std::filesystem::path& caminho,
                                           const std::filesystem::path& base);

// The record of what the local working copy in the folder `pasta` is a copy of: "<pasta>%copia".
std::filesystem::path registro_da_copia_local(const std::filesystem::path& pasta);

// Where the engine keeps the row counts of the working copy whose main file is `principal`: beside its
// working folder ("<folder>%contagens"), for a copy in the working folders (under `pasta_base`); none for any
// other file, or when the base cannot be had.
std::optional<std::filesystem::path> contagens_da_copia(const std::filesystem::path& principal);

// `refazer_copia_local` filled with a plain copy of the file and its "-wal" and "-journal" (a "-shm" is
// SQLite's index of the log, which it rebuilds from the log). The copy is one committed state only when
// nobody commits to the file meanwhile; it opens and closes the file, so no SQLite connection of this process
// may have it open.
Resultado<std::string> copiar_local(const std::filesystem::path& caminho, const std::filesystem::path& base);

// The identity of the database `referencia` names, as text: "<device>/<package>/<path>" (device ids and
// packages hold no "/"), for a local file "local/local.arquivo/" and its canonical path (the path as given
// when the file cannot be resolved), so that two spellings of one file are one database. It keys the lock
// of the database's working folder, its working-copy cache entry and its record of a before-agent copy.
std::string identidade_do_banco(const DatabaseRef& referencia);

// The working folder of a device database (`baixar` creates it); `referencia` passed `validar_referencia`.
std::filesystem::path pasta_do_aparelho(const std::filesystem::path& base, const DatabaseRef& referencia);

// The record on disk of the device state that the working folder of `referencia` holds: beside the folder,
// "<folder>%estado".
std::filesystem::path registro_do_aparelho(const std::filesystem::path& base, const DatabaseRef& referencia);

// The folder that receives the copy taken before an assistant's first write in the run `sessao`, also for a
// local file (under its identity). Creates nothing. `invalid_argument` when `sessao`, or the path's folder
// name (a local path is checked by nobody else), is not one component.
Resultado<std::filesystem::path> pasta_do_retrato(const std::filesystem::path& base, std::string_view sessao,
                                                  const DatabaseRef& referencia);

// Fresh names beside the before-agent folder `retrato` (in its parent, each ending in a new version-4 UUID):
// the folder that receives the copy while it is made, before it takes `retrato`'s place, and the folder
// that receives the copy of its main file an undo checks and pushes. Creates nothing.
std::filesystem::path retrato_em_preparo(const std::filesystem::path& retrato);
std::filesystem::path envio_do_retrato(const std::filesystem::path& retrato);

}  // namespace cvl::device
