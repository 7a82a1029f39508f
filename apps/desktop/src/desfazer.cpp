#include "desfazer.hpp"

#include <filesystem>
#include <system_error>

#include "agente.hpp"
#include "copias.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"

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
  CVL_TRY(estado.provedor->devolver(ref, retrato.string()));
  return Json(nullptr);
}

}  // namespace cvl::desktop
