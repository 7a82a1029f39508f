// The device half of the working-copy cache: for each device database, by its identity
// (`device::identidade_do_banco`: device, package, path), the device's state at the last pull into its
// working folder. Whichever reference asks (an older scan's or a newer one's), the copy in that folder is
// current only while the device's state is the one recorded with it; any other state pulls again.
// `origem_no_aparelho` (origem_da_copia.hpp) is the device database as the origin of its working copy.
//
// The program's processes (two windows, or the window and a harness) share the working folders, so the
// state a folder holds is also recorded beside it on disk ("<folder>%estado"): written only once a pull has
// made the folder whole, and removed before anything changes the folder (a pull, a write). A process serves
// a copy only while the record on disk is the very one its own last pull made and the device still has that
// state: a folder that another process refilled, left torn by a kill, or changed by a write that never
// reached the device has no such record, and is pulled afresh.
//
// Lock pattern: the caller holds the database's working-folder lock (`CacheDeSnapshot`), shared to read a
// current copy or alone to pull, write or write back; the map's own lock ("cache de snapshot") is taken
// after it and held across a pull, so pulls are one at a time. Any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/device/provedor.hpp"

namespace cvl::desktop {

// The working copy last pulled for a device database: the device's state at that pull and the folder.
struct CopiaDeTrabalho {
  device::EstadoRemoto estado;
  std::string pasta;

  friend bool operator==(const CopiaDeTrabalho&, const CopiaDeTrabalho&) = default;
};

class CopiasDoAparelho {
 public:
  CopiasDoAparelho() = default;
  CopiasDoAparelho(const CopiasDoAparelho&) = delete;
  CopiasDoAparelho& operator=(const CopiasDoAparelho&) = delete;

  // The working folder of the database `ref` names when its copy is current (this process pulled it, its
  // record on disk is still that pull's, and the device is in that state), none when it must be pulled. Asks
  // the device once. The caller holds the folder's lock, shared or alone.
  Resultado<std::optional<std::string>> em_dia(device::Provedor& provedor, const DatabaseRef& ref);

  // The working folder of a current copy: the recorded one, else pulled afresh and recorded. The record on
  // disk goes before the pull touches the folder and comes back only after it succeeded, so a failed or
  // killed pull leaves none, for any process. `estado`, when given, receives the device state the copy is
  // of, which a write-back of it expects to find on the device. The caller holds the folder's lock alone.
  Resultado<std::string> obter(device::Provedor& provedor, const DatabaseRef& ref,
                               device::EstadoRemoto* estado = nullptr);

  // Drops the record of the database `ref` names, in this process and on disk for every process, so its
  // next use pulls it afresh: before the copy is changed (a write, which may never reach the device), or
  // after the device file changed behind the cache's back (an undo). Fails, and the folder must then not be
  // changed, when the record on disk cannot be removed. The caller holds the folder's lock alone.
  Resultado<void> esquecer(const DatabaseRef& ref);

  // Whether nothing was pulled yet.
  bool vazio();

 private:
  // The one "is the copy current" rule: the state recorded for `ref` by this process's last pull is the
  // device's state now, and the record on disk beside its folder is still that pull's. The map's lock is
  // held by the caller (`entradas`).
  static std::optional<std::string> pasta_em_dia(
      const std::unordered_map<std::string, CopiaDeTrabalho>& entradas, const DatabaseRef& ref,
      const device::EstadoRemoto& agora);

  Trava<std::unordered_map<std::string, CopiaDeTrabalho>> entradas_{"cache de snapshot"};
};

}  // namespace cvl::desktop
