#include "desfazer.hpp"

#include <filesystem>
#include <system_error>

#include "copias.hpp"
#include "cvl/core/aleatorio.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

Erro sem_retrato(std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::database_not_found, "nao ha retrato guardado para este banco nesta sessao",
                   onde);
}

// A copy is put in place only once whole, so a real folder holding the database's main file is one; a
// link, a file or a folder without it is not ours to push.
bool retrato_completo(const fs::path& pasta, const DatabaseRef& ref) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(pasta, ec))) return false;
  return fs::is_regular_file(fs::symlink_status(pasta / std::string(device::nome_do_arquivo(ref.path)), ec));
}

// A folder of ours that goes when the undo ends, whatever it gave.
class PastaDescartavel {
 public:
  explicit PastaDescartavel(fs::path pasta) : pasta_(std::move(pasta)) {}
  PastaDescartavel(const PastaDescartavel&) = delete;
  PastaDescartavel& operator=(const PastaDescartavel&) = delete;
  ~PastaDescartavel() {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  const fs::path& caminho() const { return pasta_; }

 private:
  fs::path pasta_;
};

}  // namespace

Resultado<Json> desfazer_escritas_do_agente(Estado& estado, const DatabaseRef& ref) {
  if (ref.deviceId == kAparelhoLocal) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument)
                               .com_detalhe("campo", "deviceId")
                               .com_detalhe("message", "desfazer vale apenas para bancos de aparelho"));
  }
  CVL_TRY(device::validar_referencia(ref));
  const fs::path base = CVL_TRY(device::pasta_base());
  const fs::path retrato = CVL_TRY(device::pasta_do_retrato(base, estado.retratos->sessao, ref));
  // The working folder's lock: a copy being taken for this database is whole before we look.
  const auto trava = CVL_TRY(travar_pasta_de(*estado.cache_de_snapshot, ref));
  if (!retrato_completo(retrato, ref)) return std::unexpected(sem_retrato());
  // Whatever the push did, the working copy no longer stands for the device; the next use pulls again.
  esquecer_copia(*estado.cache_de_snapshot, ref);
  // The kept copy stays exactly as it was: what is checked and pushed is a copy of its main file, checked
  // first, so a kept copy that is no longer a database never reaches the device.
  PastaDescartavel envio(retrato.parent_path() / (".restaurar-" + uuid_v4()));
  if (const auto ec = criar_pastas(envio.caminho()); ec) return std::unexpected(erro_de_io(ec));
  const std::string arquivo(device::nome_do_arquivo(ref.path));
  std::error_code ec;
  fs::copy_file(retrato / arquivo, envio.caminho() / arquivo, ec);
  if (ec) return std::unexpected(erro_de_io(ec));
  CVL_TRY(sqlite::verificar_integridade(envio.caminho() / arquivo));
  // Whatever the device holds now goes: the undo puts back the state before the assistant's first write.
  CVL_TRY(estado.provedor->devolver(ref, envio.caminho().string(), std::nullopt));
  return Json(nullptr);
}

}  // namespace cvl::desktop
