// Where a working copy comes from and goes back to: a local file (`CopiasLocais`, in copias_locais.cpp) or a
// device database (`CopiasDoAparelho`, in copias_do_aparelho.cpp). Each is one `OrigemDaCopia`, picked once
// per reference (`origem_da_copia`), so that the one protocol of a working copy (copias.hpp: the folder's
// lock, the copy, the change, the write-back) is written once for both. Stateless: the records of the copies
// live in the cache (`Banco::cache`). Any thread; each operation says which folder lock its caller holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/trava_entre_processos.hpp"
#include "cvl/device/provedor.hpp"
#include "cvl/sqlite/arquivo_local.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {

class CacheDeSnapshot;

// The lock of one working folder while it is held: in this process, alone (`sozinha`) or shared with the
// folder's other readers (`compartilhada`), and the same across the program's processes (`entre_processos`).
struct TravaDePasta {
  std::unique_lock<std::shared_mutex> sozinha;
  std::shared_lock<std::shared_mutex> compartilhada = {};
  TravaEntreProcessos entre_processos = {};
};

// The working folder of `ref`, holding its folder's lock until it is dropped; a local file's copy taken for a
// write comes with its guard.
struct CopiaTravada {
  TravaDePasta trava;
  std::string pasta;
  std::shared_ptr<sqlite::GuardaDeArquivoLocal> guarda = nullptr;
  // A device database's copy taken for a write: the state on the device it is a copy of.
  std::optional<device::EstadoRemoto> estado = std::nullopt;
};

// What the caller will do with a working copy: a copy of a local file that is to be written back comes with
// its guard. A cell edit (`celula`) of a local file goes into the file itself through the guard alone, with
// no copy to change: the guard holds the file's write lock from its read of the file's state until the edit,
// so no commit of anyone comes between. For a device database it is `escrita`.
enum class Uso { leitura, escrita, celula };

// One database as the protocol hands it to the origin of its copy: the cache that keeps the copies' records,
// the provider (which a device database's origin asks), the reference (checked where it entered) and its
// identity (`identidade_do_banco`).
struct Banco {
  CacheDeSnapshot& cache;
  device::Provedor& provedor;
  const DatabaseRef& ref;
  const std::string& chave;
};

class OrigemDaCopia {
 public:
  virtual ~OrigemDaCopia() = default;

  // Up to date: the working folder when the copy is of the origin's state now (the local file's version, or
  // the device's state, is the one recorded with it); none when it must be taken again. The folder's lock is
  // held, shared or alone.
  virtual Resultado<std::optional<std::string>> em_dia(const Banco& banco) const = 0;

  // Get: the working folder of a copy that is up to date, taken again when it is not. `estado`, when given,
  // receives the device state that a device database's copy is of. The folder's lock is held alone.
  virtual Resultado<std::string> obter(const Banco& banco, device::EstadoRemoto* estado) const = 0;

  // For writing: the copy for `uso` into `copia` (its folder, and its guard or device state); for a read that
  // must refresh the copy, as `obter` gives it. A copy taken for a write or a cell edit no longer stands for
  // its origin: the next use takes it again. The folder's lock is held alone.
  virtual Resultado<void> tomar(const Banco& banco, Uso uso, CopiaTravada& copia) const = 0;

  // Write back: the file name of the copy's main file in its folder (the database's own name), and the copy
  // put back where `ref` lives once its main file `principal` alone holds it and passed its check. `copia`
  // is what `tomar` gave for a write, its lock still held.
  virtual std::string nome_principal(const DatabaseRef& ref) const = 0;
  virtual Resultado<void> devolver(device::Provedor& provedor, const DatabaseRef& ref,
                                   const CopiaTravada& copia,
                                   const std::filesystem::path& principal) const = 0;
  // After a successful write-back: the copy is what the origin now holds, where the origin can tell so.
  virtual void depois_da_devolucao(const Banco& banco, const CopiaTravada& copia) const = 0;

  // A cell edit of the database, as `gravar_celula` of copias.hpp describes it, into `copia` (what
  // `tomar` gave for `Uso::celula`, its lock still held).
  virtual Resultado<void> gravar_celula(const Banco& banco, const sqlite::Motor& motor, CopiaTravada& copia,
                                        std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                                        const sqlite::Cell& valor,
                                        const std::optional<sqlite::Cell>& anterior) const = 0;

  // Forget: drops the record of the copy, so its next use takes it afresh; fails when the record cannot be
  // dropped for every process (the copy must then not be changed). The folder's lock is held alone.
  virtual Resultado<void> esquecer(CacheDeSnapshot& cache, const DatabaseRef& ref,
                                   const std::string& chave) const = 0;
};

// The two origins.
const OrigemDaCopia& origem_local();
const OrigemDaCopia& origem_no_aparelho();

// The origin of the copy of `ref`: its local file or its device database.
const OrigemDaCopia& origem_da_copia(const DatabaseRef& ref);

}  // namespace cvl::desktop
