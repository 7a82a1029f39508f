// Working copies: the cache of working folders with their locks (`CacheDeSnapshot`), getting the working
// folder of a database (`obter_snapshot`: a local file's copy from `CopiasLocais`; a cached pull of a device
// database) and writing a changed working copy back to its origin (`gravar_na_origem`). The protocol is one
// for both origins; what differs is behind `OrigemDaCopia` (origem_da_copia.hpp), picked once per reference.
//
// A reference is checked once, where it enters: `copia_de_trabalho` checks the window's; the tools' lookup
// checks theirs and comes in through `copia_conferida`. Callers hold the folder's lock (`CopiaTravada`) from
// getting the copy until the write-back is done: readers of a copy that is up to date share it, while a
// refresh, a write or a write-back holds it alone. Any thread.
//
// Example:
//   // A read: the lock is shared while the copy is up to date, and goes with `copia`.
//   auto copia = CVL_TRY(copia_de_trabalho(provedor, cache, ref, Uso::leitura));
//   auto pagina = CVL_TRY(motor.ler_pagina(copia.pasta, tabela, pedido));
//
//   // A write: the lock is held alone from the copy to the end of the write-back.
//   auto copia = CVL_TRY(copia_de_trabalho(provedor, cache, ref, Uso::escrita));
//   auto linhas = CVL_TRY(concluir_escrita(provedor, cache, ref, copia,
//                                          motor.executar_escrita(copia.pasta, instrucao)));
//
//   // A cell edit: a local file gets it through the copy's guard, a device database through its copy.
//   auto copia = CVL_TRY(copia_de_trabalho(provedor, cache, ref, Uso::celula));
//   CVL_TRY(gravar_celula(provedor, cache, motor, ref, copia, tabela, rowid, coluna, valor));
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "copias_do_aparelho.hpp"
#include "copias_locais.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/core/trava_entre_processos.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/provedor.hpp"
#include "cvl/sqlite/arquivo_local.hpp"
#include "cvl/sqlite/motor.hpp"
#include "origem_da_copia.hpp"

namespace cvl::desktop {

// The working-copy cache with the per-folder locks. A task holds the lock of a working folder from getting
// the copy until its engine call and write-back are done, so nobody refills a folder under another task's
// feet: shared by readers of a copy that is up to date, held alone by whoever refreshes, writes or writes
// back; in this process and across the program's processes (two windows, or the window and a harness, share
// the working folders). Lock order: a folder lock, then the device copies' lock or `locais`; never two folder
// locks in one
// task.
class CacheDeSnapshot {
 public:
  CacheDeSnapshot() = default;
  CacheDeSnapshot(const CacheDeSnapshot&) = delete;
  CacheDeSnapshot& operator=(const CacheDeSnapshot&) = delete;

  // Device databases only, by their identity.
  CopiasDoAparelho aparelho;
  // Local files, by their identity (`identidade_do_banco`): the copy that stands for the file while it keeps
  // its version.
  CopiasLocais locais;

  // The lock of the working folder of the database whose identity is `chave` (`identidade_do_banco`), held
  // alone: the in-process one (made at first use, kept for the run), then its lock file's. Fails only when
  // the lock file cannot be had (`TravaEntreProcessos`).
  Resultado<TravaDePasta> travar_pasta(const std::string& chave);
  // The same locks, shared with the folder's other readers.
  Resultado<TravaDePasta> ler_pasta(const std::string& chave);

 private:
  std::shared_mutex& trava_da_pasta(const std::string& chave);

  std::mutex pastas_trava_;  // "pastas de trabalho": only for the look-up of a folder's lock
  std::unordered_map<std::string, std::unique_ptr<std::shared_mutex>> pastas_;
};

// Where the engine keeps the row counts of a working copy ("<folder>%contagens"), as the layout names it.
using device::contagens_da_copia;

// The identity of a database keys its working folder's lock and its cache entries.
using device::identidade_do_banco;

// The commands' way in: checks `ref` (`device::validar_referencia`), then `copia_conferida`.
Resultado<CopiaTravada> copia_de_trabalho(device::Provedor& provedor, CacheDeSnapshot& cache,
                                          const DatabaseRef& ref, Uso uso);

// For a reference checked where it entered: takes its folder's lock, then gets the working copy
// (`obter_snapshot`). A read of a copy that is up to date (the local file's version, or the device's state,
// is the one recorded with it) shares the lock; a read that must refresh the copy, and every write, holds it
// alone to the end. A copy taken for a write no longer stands for its file: the next use copies again.
Resultado<CopiaTravada> copia_conferida(device::Provedor& provedor, CacheDeSnapshot& cache,
                                        const DatabaseRef& ref, Uso uso);

// The lock of the working folder of `ref` (checked by the caller), held alone, without touching the copy.
Resultado<TravaDePasta> travar_pasta_de(CacheDeSnapshot& cache, const DatabaseRef& ref);

// Drops the recorded working copy of the database `ref` names, so its next use pulls it afresh. For a change
// made on the device behind the cache's back, such as an undo, which may keep the file's size and time.
void esquecer_copia(CacheDeSnapshot& cache, const DatabaseRef& ref);

// The working copy of the local file `caminho` under the lock of its folder, as `abrir_arquivo` reads it.
Resultado<CopiaTravada> copia_de_arquivo_local(CacheDeSnapshot& cache, const std::string& caminho);

// The working folder of `ref`. A local file is copied again only when its version changed since the last
// copy (`CopiasLocais`). A device database is pulled again only when
// its state on the device differs from the one recorded at the last pull. The caller holds the folder lock
// alone. `estado`, when given, receives the device state that a device database's copy is of.
Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref, device::EstadoRemoto* estado = nullptr);

// Puts the working copy back where `ref` lives, after making sure its "-wal" is empty. A device database
// goes back through the provider, only over the state its copy was pulled from (`copia.estado`); a local file
// receives the copy through its guard (`devolver_ao_arquivo`). `copia` is what `copia_de_trabalho` gave for
// `Uso::escrita`, its lock still held.
Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const CopiaTravada& copia);

// A cell edit of `ref`, found by the row's rowid, as the engine's `gravar_celula` makes it. A local file gets
// the edit itself, one row through the copy's guard, inside a write transaction that first proves that nobody
// else committed to the file since the copy (else `database_locked` and nothing written); the working copy is
// then the file's new state in `copia`: the recorded copy of the state the edit went over, with the same
// change made in it, or else one taken afresh (empty when it cannot be taken now; the edit stands). A device
// database's working copy gets the edit and goes back whole
// (`concluir_escrita`). `copia` is what `copia_de_trabalho` gave for `Uso::celula` (or `Uso::escrita`), its
// lock still held.
Resultado<void> gravar_celula(device::Provedor& provedor, CacheDeSnapshot& cache, const sqlite::Motor& motor,
                              const DatabaseRef& ref, CopiaTravada& copia, std::string_view tabela,
                              std::int64_t rowid, std::string_view coluna, const sqlite::Cell& valor,
                              const std::optional<sqlite::Cell>& anterior = std::nullopt);

// Ends a change of the working copy: writes it back when `escrita` succeeded. When the change or the
// write-back failed, the copy may hold what its origin does not (a batch keeps the statements that ran before
// the failing one); its record was dropped, for every process, when it was taken for the write, so the next
// use takes the database afresh.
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
