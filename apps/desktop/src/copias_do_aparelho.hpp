// The device half of the working-copy cache: for each device database, by its identity
// (`device::identidade_do_banco`: device, package, path), the device's state at the last pull into its
// working folder. Whichever reference asks (an older scan's or a newer one's), the copy in that folder is
// current only while the device's state is the one recorded with it; any other state pulls again.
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
};

class CopiasDoAparelho {
 public:
  CopiasDoAparelho() = default;
  CopiasDoAparelho(const CopiasDoAparelho&) = delete;
  CopiasDoAparelho& operator=(const CopiasDoAparelho&) = delete;

  // The working folder of the database `ref` names when its copy is current, none when it must be pulled.
  // Asks the device once. The caller holds the folder's lock, shared or alone.
  Resultado<std::optional<std::string>> em_dia(device::Provedor& provedor, const DatabaseRef& ref);

  // The working folder of a current copy: the recorded one, else pulled afresh and recorded. A failed pull
  // may have rewritten part of the folder, so it leaves no record. `estado`, when given, receives the device
  // state the copy is of, which a write-back of it expects to find on the device. The caller holds the
  // folder's lock alone.
  Resultado<std::string> obter(device::Provedor& provedor, const DatabaseRef& ref,
                               device::EstadoRemoto* estado = nullptr);

  // Drops the record of the database `ref` names, so its next use pulls it afresh: for a copy that no longer
  // stands for the device (a failed write), or a device file changed behind the cache's back (an undo).
  void esquecer(const DatabaseRef& ref);

  // Whether nothing was pulled yet.
  bool vazio();

 private:
  // The one "is the copy current" rule: the state recorded for `chave` is the device's state now.
  static std::optional<std::string> pasta_em_dia(
      const std::unordered_map<std::string, CopiaDeTrabalho>& entradas, const std::string& chave,
      const device::EstadoRemoto& agora);

  Trava<std::unordered_map<std::string, CopiaDeTrabalho>> entradas_{"cache de snapshot"};
};

}  // namespace cvl::desktop
