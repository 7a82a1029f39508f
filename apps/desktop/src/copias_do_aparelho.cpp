#include "copias_do_aparelho.hpp"

#include <utility>

#include "cvl/device/pastas_de_trabalho.hpp"

namespace cvl::desktop {

std::optional<std::string> CopiasDoAparelho::pasta_em_dia(
    const std::unordered_map<std::string, CopiaDeTrabalho>& entradas, const std::string& chave,
    const device::EstadoRemoto& agora) {
  if (auto it = entradas.find(chave); it != entradas.end() && it->second.estado == agora) {
    return it->second.pasta;
  }
  return std::nullopt;
}

Resultado<std::optional<std::string>> CopiasDoAparelho::em_dia(device::Provedor& provedor,
                                                               const DatabaseRef& ref) {
  const device::EstadoRemoto agora = CVL_TRY(provedor.estado_remoto(ref));
  return pasta_em_dia(*entradas_.travar(), device::identidade_do_banco(ref), agora);
}

Resultado<std::string> CopiasDoAparelho::obter(device::Provedor& provedor, const DatabaseRef& ref,
                                               device::EstadoRemoto* estado) {
  const std::string chave = device::identidade_do_banco(ref);
  // Asked before the lock, so a slow device does not hold up the other databases' cache hits.
  device::EstadoRemoto agora = CVL_TRY(provedor.estado_remoto(ref));
  auto entradas = entradas_.travar();
  if (auto pasta = pasta_em_dia(*entradas, chave, agora)) {
    if (estado != nullptr) *estado = std::move(agora);
    return *pasta;
  }
  // Pulled under the lock: pulls are one at a time, and a second caller that saw the same change finds the
  // entry the first one made.
  auto puxada = provedor.baixar(ref);
  if (!puxada) {
    entradas->erase(chave);
    return std::unexpected(std::move(puxada).error());
  }
  if (estado != nullptr) *estado = puxada->estado;
  // The state the files were copied in, which a write-back of this copy expects to find on the device.
  entradas->insert_or_assign(chave,
                             CopiaDeTrabalho{.estado = std::move(puxada->estado), .pasta = puxada->pasta});
  return std::move(puxada->pasta);
}

void CopiasDoAparelho::esquecer(const DatabaseRef& ref) {
  entradas_.travar()->erase(device::identidade_do_banco(ref));
}

bool CopiasDoAparelho::vazio() {
  return entradas_.travar()->empty();
}

}  // namespace cvl::desktop
