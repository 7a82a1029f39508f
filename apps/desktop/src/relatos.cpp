// The window's report command and the setup's report steps: the folder, the queue and the sender.
#include "relatos.hpp"

#include "cvl/core/pastas.hpp"
#include "cvl/relato/firebase.hpp"
#include "cvl/relato/gancho.hpp"

namespace cvl::desktop {

Resultado<Json> registrar_erro(relato::FilaDeRelatos& fila, const relato::Relato& relato) {
  // A report that cannot be stored is lost: the window has nobody else to tell.
  (void)relato::registrar(fila, relato);
  return Json(nullptr);
}

std::filesystem::path pasta_de_relatos(const std::filesystem::path& pasta_de_dados) {
  return pasta_de_dados / "relatos";
}

std::expected<std::shared_ptr<relato::FilaDeRelatos>, std::error_code> preparar_relatos(
    shell::EstadoGerenciado& estados, const std::filesystem::path& pasta, std::string versao,
    const relato::ConfiguracaoDaLoja& loja) {
  if (std::error_code e = criar_pastas(pasta, 0700)) return std::unexpected(e);
  auto fila = std::make_shared<relato::FilaDeRelatos>(pasta, std::move(versao));
  relato::instalar_gancho_de_panico(fila);
  (void)relato::iniciar_envio_para_loja(fila, loja);
  estados.gerenciar(fila);
  return fila;
}

}  // namespace cvl::desktop
