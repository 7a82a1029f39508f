// Working copies: checking a database reference from the window, getting the working folder of a database
// (`obter_snapshot`: a fresh copy of a local file, a cached pull of a device database) and writing a changed
// working copy back to its origin (`gravar_na_origem`).
//
// Callers hold the folder's lock (`CopiaTravada`) from getting the copy until the write-back is done. Any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/device/provedor.hpp"
#include "estado.hpp"

struct sqlite3;

namespace cvl::desktop {

// A SQLite connection of ours, closed when dropped.
struct FecharConexao {
  void operator()(::sqlite3* db) const;
};
using Conexao = std::unique_ptr<::sqlite3, FecharConexao>;

// Checks what a reference from outside may carry before it names a folder or reaches a device command: a
// local one a non-empty path without NUL; a device one a device id and a path (with "/" as "_") that are
// each one safe folder name, a valid package id, and sidecars that are the path with "-wal", "-shm" or
// "-journal". `invalid_argument` with "campo" naming the first bad field.
Resultado<void> validar_referencia(const DatabaseRef& ref);

// A connection to a local file, opened before its working copy is taken and kept until the write-back, which
// goes through it: it refuses to put the copy over what another connection committed to the file since the
// guard was opened. Only the task that holds the copy uses it.
class GuardaDeArquivoLocal {
 public:
  explicit GuardaDeArquivoLocal(const std::string& arquivo);

  // Copies the database `copia` into the file page by page, in one write transaction of the file itself, so
  // readers and writers that have it open stay consistent and the file keeps its inode, mode and links.
  // `database_locked` and nothing written when anyone else committed to the file since the guard opened.
  Resultado<void> gravar(const std::string& copia);

 private:
  Conexao db_;
  // The pager's data version once the guard had read the file.
  Resultado<std::uint32_t> inicial_;
};

// The working folder of `ref`, holding its folder's lock until it is dropped; a local file's copy taken for a
// write comes with its guard.
struct CopiaTravada {
  std::unique_lock<std::mutex> trava;
  std::string pasta;
  std::shared_ptr<GuardaDeArquivoLocal> guarda = nullptr;
};

// What the caller will do with a working copy: a copy of a local file that is to be written back comes with
// its guard.
enum class Uso { leitura, escrita };

// Checks `ref`, takes its folder's lock, then gets the working copy (`obter_snapshot`).
Resultado<CopiaTravada> copia_de_trabalho(device::Provedor& provedor, CacheDeSnapshot& cache,
                                          const DatabaseRef& ref, Uso uso);

// The lock of the working folder of `ref` (checked by the caller), without touching the copy.
Resultado<std::unique_lock<std::mutex>> travar_pasta_de(CacheDeSnapshot& cache, const DatabaseRef& ref);

// Drops the recorded working copy of the database `ref` names, so its next use pulls it afresh. For a change
// made on the device behind the cache's back, such as an undo, which may keep the file's size and time.
void esquecer_copia(CacheDeSnapshot& cache, const DatabaseRef& ref);

// A fresh copy of the local file `caminho` under the lock of its folder, as `abrir_arquivo` takes it.
Resultado<CopiaTravada> copia_de_arquivo_local(CacheDeSnapshot& cache, const std::string& caminho);

// The working folder of `ref`. A local file is copied afresh; a device database is pulled again only when
// its state on the device differs from the one recorded at the last pull. The caller holds the folder lock.
Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref);

// Puts the working copy back where `ref` lives, after making sure its "-wal" is empty. A device database
// goes back through the provider; a local file receives the copy through SQLite's backup, in place, so its
// links, mode and other open connections stay as they are, and only while the file's write lock shows that
// no one else committed to it since the copy was taken (else `database_locked` and nothing is written).
// `copia` is what `copia_de_trabalho` gave for `Uso::escrita`, its lock still held.
Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const CopiaTravada& copia);

// Ends a change of the working copy: writes it back when `escrita` succeeded. When the change or the
// write-back failed, the copy may hold what its origin does not (a batch keeps the statements that ran before
// the failing one), so its recorded state is dropped and the next use takes the database afresh.
Resultado<void> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                                 const CopiaTravada& copia, Resultado<void> escrita);

// The same for a change that answers a value, such as a change count; gives that value.
template <typename T>
Resultado<T> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                              const CopiaTravada& copia, Resultado<T> escrita) {
  Resultado<void> feita;
  if (!escrita) feita = std::unexpected(escrita.error());
  CVL_TRY(concluir_escrita(provedor, cache, ref, copia, std::move(feita)));
  return escrita;
}

}  // namespace cvl::desktop
