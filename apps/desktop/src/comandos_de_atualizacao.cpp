// The update commands' bodies, over the pending update and the updater service.
#include "comandos_de_atualizacao.hpp"

#include <utility>

namespace cvl::desktop {

Erro erro_de_atualizacao(std::string texto) {
  return novo_erro(CodigoDeErro::update_failed, std::move(texto));
}

Resultado<Json> procurar_atualizacao(AtualizacaoPendente& pendente,
                                     const atualizacao::ServicoDeAtualizacao& servico) {
  // A new updater is built from the configuration on every check; if it cannot be built, the error
  // becomes `update_failed` with its message.
  auto atualizador = atualizacao::Atualizador::criar(servico.configuracao);
  if (!atualizador) return std::unexpected(erro_de_atualizacao(std::string(atualizador.error().mensagem())));
  auto oferta = atualizador->procurar();
  if (!oferta) return std::unexpected(erro_de_atualizacao(std::string(oferta.error().mensagem())));
  // The answer is built before the offer is moved into the pending slot. A "nothing newer" outcome
  // also replaces the slot, so it clears any older offer.
  Json resposta = *oferta ? Json{{"version", (*oferta)->versao}} : Json(nullptr);
  *pendente.atualizacao.travar() = std::move(*oferta);
  return resposta;
}

Resultado<Json> instalar_atualizacao(AtualizacaoPendente& pendente,
                                     const atualizacao::ServicoDeAtualizacao& servico) {
  // The offer is taken out under the lock and the slot is left empty. Two concurrent installs
  // cannot both get it, and after a failed install a new check is needed.
  std::optional<atualizacao::Atualizacao> oferta =
      std::exchange(*pendente.atualizacao.travar(), std::nullopt);
  if (!oferta) return std::unexpected(erro_de_atualizacao("nenhuma atualizacao encontrada"));
  auto atualizador = atualizacao::Atualizador::criar(servico.configuracao);
  if (!atualizador) return std::unexpected(erro_de_atualizacao(std::string(atualizador.error().mensagem())));
  if (auto instalada = atualizador->instalar(*oferta, servico.alvo); !instalada) {
    return std::unexpected(erro_de_atualizacao(std::string(instalada.error().mensagem())));
  }
  // Whatever `reiniciar` returns is answered as an `update_failed` error with its message.
  return std::unexpected(erro_de_atualizacao(std::string(servico.reiniciar(servico.alvo).mensagem())));
}

void registrar_atualizacao(shell::EstadoGerenciado& estados, atualizacao::ServicoDeAtualizacao servico) {
  // Two separate managed states: the pending slot, which starts empty, and the service, which is
  // moved in.
  estados.gerenciar(std::make_shared<AtualizacaoPendente>());
  estados.gerenciar(std::make_shared<atualizacao::ServicoDeAtualizacao>(std::move(servico)));
}

}  // namespace cvl::desktop
