// The provider that routes each device id to the provider of its platform.
//
// It owns a default provider and an optional second one for the `ios` platform (never set by the program,
// so every id reaches the default). The platform of a listed device is recorded in a map behind its own lock;
// the lock is held only for one look-up or one recording, never while a provider runs, so calls from any
// number of threads proceed in parallel.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cvl/device/provedor.hpp"

namespace cvl::device {

// The platform an id that was never listed has by its shape: `ios` for 8 hex digits, "-" and 16 hex digits,
// or for 40 hex digits; `android` otherwise.
Plataforma plataforma_pelo_formato(std::string_view aparelho);

class ProvedorComposto final : public Provedor {
 public:
  explicit ProvedorComposto(std::unique_ptr<Provedor> padrao);
  // With a provider for the `ios` platform; the program itself never builds one.
  ProvedorComposto(std::unique_ptr<Provedor> padrao, std::unique_ptr<Provedor> segundo);

  ProvedorComposto(const ProvedorComposto&) = delete;
  ProvedorComposto& operator=(const ProvedorComposto&) = delete;

  // The provider that serves `aparelho`; it lives as long as this object.
  Provedor& escolher_provedor(std::string_view aparelho);

  Resultado<std::vector<Device>> listar() override;
  Resultado<std::vector<DatabaseRef>> varrer(std::string_view aparelho,
                                             const ProgressoDeVarredura& progresso) override;
  Resultado<EstadoRemoto> estado_remoto(const DatabaseRef& referencia) override;
  Resultado<CopiaBaixada> baixar(const DatabaseRef& referencia) override;
  Resultado<void> devolver(const DatabaseRef& referencia, std::string_view pasta,
                           const std::optional<EstadoRemoto>& esperado) override;

 private:
  std::unique_ptr<Provedor> padrao_;
  std::unique_ptr<Provedor> segundo_;
  std::mutex plataformas_trava_;  // "plataformas"
  std::map<std::string, Plataforma, std::less<>> plataformas_;
};

}  // namespace cvl::device
