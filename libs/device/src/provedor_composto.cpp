// The routing of each call to the provider of its device's platform.
#include "cvl/device/provedor_composto.hpp"

#include <utility>

namespace cvl::device {

namespace {

// Accepts digits and letters a–f in either case. An empty view yields true, so callers check the
// length themselves.
bool hexadecimal(std::string_view texto) {
  for (char c : texto) {
    const bool digito = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digito) return false;
  }
  return true;
}

}  // namespace

// Without a dash, only a 40-digit hexadecimal id is taken as iOS. With a dash, its first dash must
// sit at index 8, the id must be 25 characters long and both sides must be hexadecimal, as in 8
// digits, '-', 16 digits. Anything else, the empty id included, falls to Android.
Plataforma plataforma_pelo_formato(std::string_view aparelho) {
  const auto traco = aparelho.find('-');
  if (traco == std::string_view::npos) {
    return aparelho.size() == 40 && hexadecimal(aparelho) ? Plataforma::ios : Plataforma::android;
  }
  const bool ios = traco == 8 && aparelho.size() == 25 && hexadecimal(aparelho.substr(0, 8)) &&
                   hexadecimal(aparelho.substr(9));
  return ios ? Plataforma::ios : Plataforma::android;
}

ProvedorComposto::ProvedorComposto(std::unique_ptr<Provedor> padrao) : padrao_(std::move(padrao)) {}

ProvedorComposto::ProvedorComposto(std::unique_ptr<Provedor> padrao, std::unique_ptr<Provedor> segundo)
    : padrao_(std::move(padrao)), segundo_(std::move(segundo)) {}

// A platform recorded by an earlier successful listar wins over the guess from the id's format.
// The lock covers only the map lookup, not the call made on the chosen provider.
Provedor& ProvedorComposto::escolher_provedor(std::string_view aparelho) {
  std::optional<Plataforma> registrada;
  {
    std::lock_guard guarda(plataformas_trava_);
    if (auto it = plataformas_.find(aparelho); it != plataformas_.end()) registrada = it->second;
  }
  const Plataforma plataforma = registrada.value_or(plataforma_pelo_formato(aparelho));
  // With no second provider, iOS ids also go to the default provider.
  if (plataforma == Plataforma::ios && segundo_) return *segundo_;
  return *padrao_;
}

Resultado<std::vector<Device>> ProvedorComposto::listar() {
  auto primeiros = padrao_->listar();
  std::vector<Device> segundos;
  if (segundo_) {
    if (auto lista = segundo_->listar()) segundos = std::move(*lista);
  }
  // If the default provider fails but the second one lists at least one device, that list replaces
  // the error. The second provider's own error is always dropped.
  Resultado<std::vector<Device>> resultado = std::move(primeiros);
  if (resultado) {
    for (auto& d : segundos)
      resultado->push_back(std::move(d));
  } else if (!segundos.empty()) {
    resultado = std::move(segundos);
  }
  // insert_or_assign lets a repeated id keep the platform of its last entry. Ids recorded by
  // earlier listings are never removed, so they keep routing.
  if (resultado) {
    std::lock_guard guarda(plataformas_trava_);
    for (const auto& d : *resultado)
      plataformas_.insert_or_assign(d.id, d.platform);
  }
  return resultado;
}

Resultado<std::vector<DatabaseRef>> ProvedorComposto::varrer(std::string_view aparelho,
                                                             const ProgressoDeVarredura& progresso) {
  return escolher_provedor(aparelho).varrer(aparelho, progresso);
}

Resultado<EstadoRemoto> ProvedorComposto::estado_remoto(const DatabaseRef& referencia) {
  return escolher_provedor(referencia.deviceId).estado_remoto(referencia);
}

Resultado<CopiaBaixada> ProvedorComposto::baixar(const DatabaseRef& referencia) {
  return escolher_provedor(referencia.deviceId).baixar(referencia);
}

Resultado<void> ProvedorComposto::devolver(const DatabaseRef& referencia, std::string_view pasta,
                                           const std::optional<EstadoRemoto>& esperado) {
  return escolher_provedor(referencia.deviceId).devolver(referencia, pasta, esperado);
}

}  // namespace cvl::device
