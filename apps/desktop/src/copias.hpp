// Working copies: checking a database reference from the window, getting the working folder of a database
// (`obter_snapshot`: a fresh copy of a local file, a cached pull of a device database) and writing a changed
// working copy back to its origin (`gravar_na_origem`).
//
// Callers hold the folder's lock (`CopiaTravada`) from getting the copy until the write-back is done. Any
// thread.
#pragma once

#include <mutex>
#include <string>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/device/provedor.hpp"
#include "estado.hpp"

namespace cvl::desktop {

// Checks what a reference from outside may carry before it names a folder or reaches a device command: a
// local one a non-empty path without NUL; a device one a device id and a path (with "/" as "_") that are
// each one safe folder name, a valid package id, and sidecars that are the path with "-wal", "-shm" or
// "-journal". `invalid_argument` with "campo" naming the first bad field.
Resultado<void> validar_referencia(const DatabaseRef& ref);

// The working folder of `ref`, holding its folder's lock until it is dropped.
struct CopiaTravada {
  std::unique_lock<std::mutex> trava;
  std::string pasta;
};

// Checks `ref`, takes its folder's lock, then gets the working copy (`obter_snapshot`).
Resultado<CopiaTravada> copia_de_trabalho(device::Provedor& provedor, CacheDeSnapshot& cache,
                                          const DatabaseRef& ref);

// A fresh copy of the local file `caminho` under the lock of its folder, as `abrir_arquivo` takes it.
Resultado<CopiaTravada> copia_de_arquivo_local(CacheDeSnapshot& cache, const std::string& caminho);

// The working folder of `ref`. A local file is copied afresh; a device database is pulled again only when
// its state on the device differs from the one recorded at the last pull. The caller holds the folder lock.
Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref);

// Puts the working copy in `pasta` back where `ref` lives, after making sure its "-wal" is empty. A device
// database goes back through the provider; a local file receives the copy through SQLite's backup, in place,
// so its links, mode and other open connections stay as they are. The caller holds the folder lock.
Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const std::string& pasta);

}  // namespace cvl::desktop
