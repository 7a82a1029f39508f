// The working copies of local database files: the copy that stands for a file while the file keeps its
// version (`CopiasLocais`), taken through SQLite as one committed state, and the write of a change back into
// the file through its guard; `origem_local` (origem_da_copia.hpp) is the local file as the origin of its
// working copy.
//
// What the copies rest on: another process (the user's own program, or a second window or harness of ours)
// may have the file open through SQLite at any moment, and SQLite's locks on it are fcntl locks, which any
// close of a descriptor of that file drops for the whole process. So the file is read only through SQLite
// (a backup from a read transaction, or from the write's guard), its version is read only while no SQLite
// connection of this process has it open, and no file of an older copy is ever cut or written over (another
// process may have it mapped): a new copy takes its folder's place.
//
// Callers hold the working folder's lock (`CacheDeSnapshot`), shared to read a copy that is up to date and
// alone for anything else. Any thread.
//
// Example (under the folder's lock, held alone):
//   sqlite::GuardaDeArquivoLocal guarda(caminho);
//   const std::string pasta = CVL_TRY(locais.para_escrita(chave, caminho, guarda));
//   ... change the copy in `pasta`, fold its "-wal" ...
//   CVL_TRY(devolver_ao_arquivo(caminho, fs::path(pasta) / nome, &guarda));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cvl/core/erro.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/sqlite/arquivo_local.hpp"
#include "cvl/sqlite/conexao_mantida.hpp"
#include "cvl/sqlite/registros.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

namespace cvl::desktop {

// The copy last taken of a local file: the file's version then (its main file and companions) and the copy's
// own, so that a copy changed since is never taken for the file; and, for the copies used last, connections
// kept open on it, which the engine's reads of the copy borrow instead of opening it from nothing.
struct CopiaLocal {
  sqlite::VersaoDoArquivo origem;
  sqlite::VersaoDoArquivo copia;
  std::string pasta;
  std::shared_ptr<sqlite::ConexoesMantidas> mantidas = nullptr;
  std::uint64_t ordem = 0;  // when it was recorded: the oldest gives its connections up first
};

// The record of a copy as the text kept beside its folder ("<folder>%copia"): the file's identity and both
// versions. Read back only for that same identity; none when the text is not such a record.
std::string texto_da_copia(const std::string& chave, const CopiaLocal& copia);
std::optional<CopiaLocal> copia_do_texto(const std::string& chave, std::string_view texto);

// The recorded copies, by the file's identity (`identidade_do_banco`). Each record is also kept on disk
// beside its copy's folder, so that the program's next process (a new window, a harness) finds the copy that
// still stands for an unchanged file instead of copying it again; it is trusted on the same checks as the
// one in memory.
class CopiasLocais {
 public:
  // The one "is the copy current" check: the recorded copy of the file `caminho`, when the file and the
  // copy still have the versions recorded with it. The folder's lock is held, shared or alone.
  std::optional<std::string> em_dia(const std::string& chave, const std::string& caminho);
  // The same check, answering the record itself (its versions and folder) when the copy is current.
  std::optional<CopiaLocal> registrada_em_dia(const std::string& chave, const std::string& caminho);

  // The copy to read: the recorded one while it is current, else a new one, recorded when the file kept one
  // version from before the copy until after it. The folder's lock is held alone.
  Resultado<std::string> para_leitura(const std::string& chave, const std::string& caminho);

  // A new copy to change and write back, taken through `guarda` so that it is exactly the state its
  // write-back checks against; never recorded (the change makes it something the file is not). A file that
  // SQLite can only read still gets its copy (its write-back fails); one it cannot read at all answers the
  // guard's error. The folder's lock is held alone.
  Resultado<std::string> para_escrita(const std::string& chave, const std::string& caminho,
                                      sqlite::GuardaDeArquivoLocal& guarda);

  // After a write into the file whose copy in `pasta` was of the very state the write went over: `mudar`
  // makes the same change in the copy, which is then recorded as the copy of the file's version `origem`
  // (the one the write left, `GuardaDeArquivoLocal::versao_depois_da_escrita`), keeping its connections;
  // no `mudar` when the copy is already the file's new state (it was written into the file whole). False,
  // and nothing recorded, when the change or the copy's version fails. The record before it stands for a
  // version the file no longer has, so a kill at any step leaves no record that the file matches. The
  // folder's lock is held alone.
  // With `mesmas_contagens` (a change that leaves every table's row count as it was), the copy's recorded
  // counts go on to its new version.
  bool seguir_a_escrita(const std::string& chave, const std::string& caminho, const std::string& pasta,
                        const sqlite::VersaoDoArquivo& origem, const std::function<Resultado<void>()>& mudar,
                        bool mesmas_contagens = false);

  // Drops the record of `chave`, closing its kept connection.
  void esquecer(const std::string& chave);

 private:
  Resultado<std::string> nova(const std::string& chave, const std::string& caminho);
  // Records `copia` in memory, opening its kept connections when it has none, and keeps only the copies
  // recorded last with theirs.
  void registrar(const std::string& chave, const std::string& caminho, CopiaLocal copia);

  Trava<std::unordered_map<std::string, CopiaLocal>> registros_{"copias locais"};
};

// Puts the working copy whose main file is `principal` into the local file `caminho` through `guarda` (the
// one the copy was taken with), in place, so its links, mode and other open connections stay as they are,
// and only while the file shows that no one else committed to it since (else `database_locked`).
Resultado<void> devolver_ao_arquivo(const std::string& caminho, const std::filesystem::path& principal,
                                    sqlite::GuardaDeArquivoLocal* guarda);

// One cell edit made in the local file `caminho` itself through `guarda`, as `GuardaDeArquivoLocal::
// gravar_celula` makes it.
Resultado<void> gravar_celula_no_arquivo(const std::string& caminho, sqlite::GuardaDeArquivoLocal* guarda,
                                         std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                                         const sqlite::Cell& valor,
                                         const std::optional<sqlite::Cell>& anterior = std::nullopt);

}  // namespace cvl::desktop
