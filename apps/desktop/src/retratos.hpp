// The before-agent copy: the copy of a database kept before an assistant's first write to it in this run, the
// run's record of which databases have one, and the undo that puts it back on the device.
//
// Example:
//   auto copia = CVL_TRY(copia_conferida(provedor, cache, ref, Uso::escrita));  // the folder's lock, alone
//   auto linhas = CVL_TRY(escrever_com_retrato(registro, copia.pasta, ref, [&] {
//     return concluir_escrita(provedor, cache, ref, copia, motor.executar_escrita(copia.pasta, instrucao));
//   }));
//   ...
//   CVL_TRY(restaurar_retrato(provedor, cache, registro, ref));  // takes the folder's lock itself
//
// The copy is taken under the database's working-folder lock, held alone from the copy to the end of the
// write-back, and the undo takes that same lock, so the copy, the write and the undo of one database are
// ordered. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "copias.hpp"
#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/device/provedor.hpp"

namespace cvl::desktop {

// This run's record of the copies kept before an assistant's first write to a database.
struct RegistroDeRetratos {
  explicit RegistroDeRetratos(std::string id) : sessao(std::move(id)) {}
  // The run id (a version-4 UUID); fixed, read without a lock.
  const std::string sessao;
  // `identidade_do_banco` of each database already backed up in this run.
  Trava<std::unordered_set<std::string>> registro{"registro"};
};

// Runs `escrever`, an assistant's write to `ref` whose working copy is the folder `pasta` (its lock held
// alone by the caller), which writes the copy back to the origin or fails. When this run kept no copy of
// `ref` yet, the working folder is first copied beside `ref`'s before-agent folder; that copy takes the
// folder's place, and `ref` is recorded, only once `escrever` succeeded, else it is removed. Gives what
// `escrever` gave, or its failure; a failure to put the copy in place after a successful write is that
// failure's error with a message saying the write was made.
Resultado<std::uint64_t> escrever_com_retrato(RegistroDeRetratos& registro, const std::string& pasta,
                                              const DatabaseRef& ref,
                                              const std::function<Resultado<std::uint64_t>()>& escrever);

// Pushes the copy kept before the assistant's first write to `ref` in this run back to that same device,
// under `ref`'s working-folder lock; once a whole copy is found, the working copy is forgotten, so its next
// use pulls again. The copy and the registry stay as they are, so a second undo restores the same state. A
// local file is refused with `invalid_argument`; no whole copy of this run gives `database_not_found`.
Resultado<void> restaurar_retrato(device::Provedor& provedor, CacheDeSnapshot& cache,
                                  const RegistroDeRetratos& registro, const DatabaseRef& ref);

}  // namespace cvl::desktop
