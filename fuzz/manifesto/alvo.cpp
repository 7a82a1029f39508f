// The update feed's manifest, read and judged as a check for updates does, then each package's signature read
// and checked as an install does before it downloads anything.
#include "alvo.hpp"

#include "assinatura_do_pacote.hpp"
#include "cvl/atualizacao/manifesto.hpp"
#include "cvl/atualizacao/versao_semantica.hpp"
#include "http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  using namespace cvl::atualizacao;
  const auto manifesto = ler_manifesto(fuzz::como_texto(dados, tamanho));
  if (!manifesto) return 0;
  const auto lida = ler_versao(manifesto->versao);
  fuzz::exigir(lida && *lida == manifesto->versao_lida, "a versao lida e a escrita");
  for (const char* texto : {"0.1.3", "1.2.3-rc.1", "1.2.3"}) {
    const Versao atual = *ler_versao(texto);
    fuzz::exigir((manifesto->versao_lida <=> atual) == (0 <=> (atual <=> manifesto->versao_lida)),
                 "a ordem das versoes e antissimetrica");
  }
  for (const auto& [plataforma, pacote] : manifesto->plataformas) {
    (void)usa_https(pacote.url);
    const auto assinatura = ler_assinatura_base64(pacote.assinatura);
    if (!assinatura) continue;
    (void)comentario_nomeia_versao(assinatura->comentario_confiavel, manifesto->versao);
    fuzz::conferir_assinatura(*assinatura);
  }
  return 0;
}
