// The pending update's states as the two update commands move it, with an updater that cannot reach any feed.
#include "comandos_de_atualizacao.hpp"

#include <gtest/gtest.h>

#include "cvl/core/panico.hpp"

namespace cvl::desktop {
namespace {

atualizacao::Atualizacao oferta(const char* versao) {
  return {.versao = versao, .notas = std::nullopt, .url = "https://127.0.0.1:9/pacote", .assinatura = ""};
}

// Settings that make no updater: no feed is configured.
atualizacao::ServicoDeAtualizacao sem_feed() {
  return {.configuracao = {.feed = "", .chave_publica = "", .ca = "", .versao_atual = "0.1.3"},
          .alvo = "/nao/existe",
          .reiniciar = [](const std::filesystem::path&) { return atualizacao::Falha{"nao reinicia"}; }};
}

void espera_falha(const Resultado<Json>& r, const std::string& mensagem) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::update_failed);
  EXPECT_EQ(r.error().details, (decltype(r.error().details){{"message", mensagem}}));
  EXPECT_EQ(r.error().origem, erro_de_atualizacao("x").origem) << "one origin for every update error";
}

TEST(Atualizacao, AnInstallWithNothingPendingFindsNoUpdate) {
  AtualizacaoPendente pendente;
  espera_falha(instalar_atualizacao(pendente, sem_feed()), "nenhuma atualizacao encontrada");
}

TEST(Atualizacao, AFailedCheckLeavesThePendingUpdateAsItWas) {
  AtualizacaoPendente pendente;
  *pendente.atualizacao.travar() = oferta("0.2.0");
  espera_falha(procurar_atualizacao(pendente, sem_feed()), "nenhum endereco de atualizacao configurado");
  ASSERT_TRUE(pendente.atualizacao.travar()->has_value());
  EXPECT_EQ((*pendente.atualizacao.travar())->versao, "0.2.0");
}

TEST(Atualizacao, AnInstallTakesThePendingUpdateEvenWhenItFails) {
  AtualizacaoPendente pendente;
  *pendente.atualizacao.travar() = oferta("0.2.0");
  espera_falha(instalar_atualizacao(pendente, sem_feed()), "nenhum endereco de atualizacao configurado");
  EXPECT_FALSE(pendente.atualizacao.travar()->has_value());
  espera_falha(instalar_atualizacao(pendente, sem_feed()), "nenhuma atualizacao encontrada");
}

TEST(Atualizacao, APoisonedPendingUpdatePanicsWithItsLockText) {
  AtualizacaoPendente pendente;
  (void)rodar_protegido([&] {
    auto g = pendente.atualizacao.travar();
    panico("no meio da troca");
  });
  // The install takes the lock first; a check only after its download, which needs a feed.
  auto texto = rodar_protegido([&] { (void)instalar_atualizacao(pendente, sem_feed()); });
  ASSERT_TRUE(texto.has_value());
  EXPECT_EQ(texto->rfind("atualizacao", 0), 0u) << *texto;
}

}  // namespace
}  // namespace cvl::desktop
