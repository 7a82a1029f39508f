// The copy of a user's database file (a local file, where it lives) taken as one committed state, and the
// versions that let it stand for the file while the file keeps its version: the file's version read before
// the copy and again after it, where no commit can hide between them.
//
// Another process may have the file open through SQLite at any moment, and SQLite's locks on it are fcntl
// locks, which any close of a descriptor of that file drops for the whole process: the file's version is read
// only while no SQLite connection of this process has it open, and the copy comes from one read transaction.
//
// Example (the caller keeps its folders; `fazer` makes a fresh one and fills it with `copiar`):
//   auto feita = CVL_TRY(copiar_arquivo(arquivo, [&](const CopiarPara& copiar) -> Resultado<fs::path> {
//     CVL_TRY(copiar(pasta_nova / nome));
//     return pasta / nome;  // where the copy's main file now is
//   }, contagens));
//   if (!feita.principal) ...  // SQLite cannot read the file so: nothing was copied
//   if (feita.versoes) ...     // the copy may be kept as that of `feita.versoes->origem`
//
// Thread safety: any thread; callers keep two copies of one file apart themselves.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "cvl/core/erro.hpp"
#include "cvl/sqlite/motor.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

namespace cvl::sqlite {

// Copies the held snapshot of a file into the new file `destino`.
using CopiarPara = std::function<Resultado<void>(const std::filesystem::path& destino)>;
// Makes a copy with `copiar` into a new file, and gives where that file, the copy's main file, then is.
using FazerCopia = std::function<Resultado<std::filesystem::path>(const CopiarPara& copiar)>;

// What `copiar_arquivo` made.
struct CopiaDoArquivo {
  // The copy's main file, as `fazer` gave it; none when SQLite cannot read the file so (a hot journal that
  // only a writer may roll back, a file that is not a database) and nothing was copied.
  std::optional<std::filesystem::path> principal;
  // The file's version that the copy holds (`origem`) and the copy's own (`copia`, of its main file, read
  // before any connection opened it), when the copy may be kept as the file's while the file keeps that
  // version; none when the copy serves this call only (a later commit might leave the version as it is).
  struct Versoes {
    VersaoDoArquivo origem;
    VersaoDoArquivo copia;
  };
  std::optional<Versoes> versoes;
};

// Copies the database file `arquivo` from one read transaction held on it (its bytes at the disk's speed
// where SQLite's locks keep them still, else through SQLite), through `fazer`, with its version read before
// and after: equal versions, read while no connection of ours had the file open, one that a later commit is
// sure to change (waiting for the coarse clock of the file times to tick on where only they would tell), and
// a last commit in the log that readers already see, make the copy's `versoes`. The copy's tables, counted
// through the held read, are put where `contagens` says the engine looks for the copy's counts. Fails with
// `database_locked` (and nothing copied) when someone holds the file through all of SQLite's wait, and with
// the error of `fazer`.
Resultado<CopiaDoArquivo> copiar_arquivo(const std::filesystem::path& arquivo, const FazerCopia& fazer,
                                         const ArquivoDeContagens& contagens);

// For a change that leaves every table's row count as it was: the counts recorded in `registro` for the
// copy's version `de` become those of its version `para`. Nothing when the record holds another version's
// counts; a failure to write is not reported (the engine then counts again).
void levar_contagens(const std::filesystem::path& registro, const VersaoDoArquivo& de,
                     const VersaoDoArquivo& para);

}  // namespace cvl::sqlite
