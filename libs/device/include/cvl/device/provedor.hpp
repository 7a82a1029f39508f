// The device provider interface and the records that cross it.
//
// Everything the program does with a device goes through `Provedor`: list the devices, scan one for
// application databases, ask for the state of a device database, pull it into its working folder and put it
// back. Implementations are shared by several tasks at once and must allow concurrent calls of every
// operation; each operation blocks its calling thread while the device answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"

namespace cvl::device {

// Stored in one byte; the values are fixed.
enum class EstadoDoAparelho : std::uint8_t { device = 0, unauthorized = 1, offline = 2 };
enum class Plataforma : std::uint8_t { android = 0, ios = 1 };

// "device", "unauthorized", "offline".
std::string_view nome_do_estado(EstadoDoAparelho estado);
// "android", "ios".
std::string_view nome_da_plataforma(Plataforma plataforma);

// One device as adb reports it.
struct Device {
  std::string id;     // the adb serial; the deviceId of its databases
  std::string model;  // the "model:" word, the serial when there is none
  std::string brand;  // the "device:" word, empty when there is none
  EstadoDoAparelho state = EstadoDoAparelho::device;
  Plataforma platform = Plataforma::android;

  friend bool operator==(const Device&, const Device&) = default;
};

// Scan progress: one `VarreduraIniciada` after the device-side search (also when nothing was found), then one
// `PacoteVarrido` per database in result order.
struct VarreduraIniciada {
  std::uint64_t databases = 0;

  friend bool operator==(const VarreduraIniciada&, const VarreduraIniciada&) = default;
};
struct PacoteVarrido {
  std::string packageId;
  std::uint64_t index = 0;  // from 1
  std::uint64_t total = 0;

  friend bool operator==(const PacoteVarrido&, const PacoteVarrido&) = default;
};
// Written to the window with "kind" "starting" or "package".
using EtapaDeVarredura = std::variant<VarreduraIniciada, PacoteVarrido>;

// Called on the scanning thread, synchronously, in event order.
using ProgressoDeVarredura = std::function<void(const EtapaDeVarredura&)>;

// Size and modification time of one device file as the device's `stat` printed them.
struct EstadoDeArquivo {
  std::uint64_t tamanho = 0;  // 0 when the device gave no usable number
  std::string modificado;     // seconds since 1970 as printed, compared as text; empty when missing

  friend bool operator==(const EstadoDeArquivo&, const EstadoDeArquivo&) = default;
};

// The state of a device database as one exchange with the device read it: the main file's size, "%Y" time,
// inode, full-precision time and header change counter, and the same of its "-wal" (with the log's header:
// salts and checkpoint sequence), of its "-shm" (with the index header, which every commit in WAL mode
// rewrites) and of its "-journal". Every commit changes it, also one that keeps the size within the same
// second. `assinatura` is all of it as the device printed it, one line; the device compares it itself before
// a write-back. `tamanho`, `modificado` and `wal` are read from it.
struct EstadoRemoto {
  std::uint64_t tamanho = 0;
  std::string modificado;
  std::optional<EstadoDeArquivo> wal;
  std::string assinatura;

  friend bool operator==(const EstadoRemoto&, const EstadoRemoto&) = default;
};

// A pull: the working folder and the state of the device database that its files are a copy of.
struct CopiaBaixada {
  std::string pasta;
  EstadoRemoto estado;
};

// The operations on one database take a reference that passed `validar_referencia` where it entered the
// process; they quote its values into device commands and check nothing else of it.
class Provedor {
 public:
  virtual ~Provedor() = default;

  // The devices in the order adb lists them.
  virtual Resultado<std::vector<Device>> listar() = 0;
  // The databases of the debuggable packages that the user installed on `aparelho`.
  virtual Resultado<std::vector<DatabaseRef>> varrer(std::string_view aparelho,
                                                     const ProgressoDeVarredura& progresso) = 0;
  // The device's current state of the database and its "-wal".
  virtual Resultado<EstadoRemoto> estado_remoto(const DatabaseRef& referencia) = 0;
  // Pulls the database and its companions into its working folder, as one committed state: gives that folder
  // and the state they are a copy of. The folder changes only as a whole: after a success it holds exactly
  // the files of that state, after a failure or a kill what it held before. A database that keeps changing
  // while it is copied is `database_locked`; one that is gone `database_not_found`. The caller holds the
  // folder's lock alone.
  virtual Resultado<CopiaBaixada> baixar(const DatabaseRef& referencia) = 0;
  // Puts the main file of the working folder `pasta` in place of the device's database and deletes the
  // device's companions, in one step a lost connection cannot leave half done. With `esperado` (a
  // write-back) only while the device's state is still that one; without it (an undo) whatever the device
  // holds now. Never while the package has a live process on the device, whose open connection would write
  // its old log into the new file. Both refusals are `database_locked`, with nothing changed on the device.
  virtual Resultado<void> devolver(const DatabaseRef& referencia, std::string_view pasta,
                                   const std::optional<EstadoRemoto>& esperado) = 0;
};

}  // namespace cvl::device
