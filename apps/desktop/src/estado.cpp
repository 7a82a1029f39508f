// The making of the application state, and the search for the adb executable it runs.
#include "estado.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "cvl/core/aleatorio.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/provedor_adb.hpp"

namespace cvl::desktop {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> variavel(const char* nome) {
  const char* valor = std::getenv(nome);
  if (valor == nullptr) return std::nullopt;
  std::string texto(valor);
  // A value that does not come back unchanged from the lossy UTF-8 conversion is treated exactly
  // like an unset variable, so a setting with invalid bytes never reaches the path search.
  if (utf8_com_perdas(texto) != texto) return std::nullopt;
  return texto;
}

// A regular file once links are followed.
bool eh_arquivo(const std::string& caminho) {
  // stat follows symbolic links, so a link to a regular file counts; any stat failure (missing
  // path, no permission) gives false.
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string localizar_adb() {
  // The value is returned as set, untrimmed and unchecked on disk; only a blank or whitespace-only
  // value falls through to the search.
  if (auto adb = variavel("CVL_ADB"); adb && !aparar(*adb).empty()) return *adb;

  std::vector<std::string> candidatos;
  auto sdk = variavel("ANDROID_HOME");
  // ANDROID_SDK_ROOT is read only when ANDROID_HOME is unset or not valid UTF-8; an ANDROID_HOME
  // whose folder lacks adb does not fall back to it.
  if (!sdk) sdk = variavel("ANDROID_SDK_ROOT");
  if (sdk) candidatos.push_back(*sdk + "/platform-tools/adb");
  if (auto casa = pasta_pessoal()) candidatos.push_back(casa->string() + "/Android/Sdk/platform-tools/adb");
  for (const auto& candidato : candidatos) {
    if (eh_arquivo(candidato)) return candidato;
  }
  return "adb";
}

void AparelhosAntecipados::comecar(std::shared_ptr<device::Provedor> provedor) {
  std::lock_guard trava(mutex_);
  // The flag is set under the lock, so two concurrent calls start a single listing.
  if (comecado_) return;
  comecado_ = true;
  // The lambda owns its copy of the provider's shared pointer, keeping the provider alive until
  // the listing ends.
  resposta_ = std::async(std::launch::async, [provedor = std::move(provedor)] { return provedor->listar(); });
}

std::optional<Resultado<std::vector<device::Device>>> AparelhosAntecipados::tomar() {
  std::lock_guard trava(mutex_);
  // get() waits for the listing and leaves the future invalid, so every later call answers none.
  if (!resposta_.valid()) return std::nullopt;
  return resposta_.get();
}

Estado Estado::novo() {
  auto adb = device::novo_provedor_adb(localizar_adb());
  return Estado{
      .provedor = std::make_shared<device::ProvedorComposto>(std::move(adb)),
      .motor = sqlite::novo_motor_sqlite(contagens_da_copia),
      .cache_de_snapshot = std::make_shared<CacheDeSnapshot>(),
      .retratos = std::make_shared<RegistroDeRetratos>(uuid_v4()),
      .contexto = std::make_shared<Trava<Contexto>>("contexto"),
      .bancos_visiveis = std::make_shared<Trava<std::vector<DatabaseRef>>>("bancos visiveis"),
      .execucoes = std::make_shared<ai::Execucoes>("execucoes"),
  };
}

}  // namespace cvl::desktop
