// The report store's answers as the client reads them: the first byte picks the status (200, 409 or another),
// the rest is the body, read as an identity service's answer (its JSON, then its tokens) and as the document
// service's.
#include "alvo.hpp"

#include "cvl/rede/rede.hpp"
#include "cvl/relato/firebase.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  if (tamanho == 0) return 0;
  constexpr long kStatus[] = {200, 200, 409, 400, 401, 500};
  rede::RespostaHttp resposta{.status = kStatus[dados[0] % std::size(kStatus)],
                              .corpo = std::string(fuzz::como_texto(dados + 1, tamanho - 1)),
                              .cortada = false};
  (void)relato::ler_resposta_do_documento(resposta);
  const auto json = relato::ler_resposta_de_identidade(resposta);
  if (!json) return 0;
  if (const auto tokens = relato::ler_tokens(*json)) {
    fuzz::exigir(!tokens->id.empty() && !tokens->renovacao.empty(), "tokens nao vazios");
    fuzz::exigir(tokens->duracao.count() >= 0 && tokens->duracao.count() <= 24L * 3600,
                 "uma duracao de ate um dia");
  }
  return 0;
}
