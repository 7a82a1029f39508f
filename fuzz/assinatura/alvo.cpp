// A signature file as the feed gives it, its text read whole and checked over the package; and the same bytes
// as the Base64 of a public-key file and of a signature file.
#include "alvo.hpp"

#include "assinatura_do_pacote.hpp"
#include "cvl/atualizacao/assinatura.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  using namespace cvl::atualizacao;
  const std::string_view entrada = fuzz::como_texto(dados, tamanho);
  if (const auto assinatura = ler_assinatura(entrada)) {
    (void)comentario_nomeia_versao(assinatura->comentario_confiavel, "1.2.3");
    fuzz::conferir_assinatura(*assinatura);
  }
  if (const auto assinatura = ler_assinatura_base64(entrada)) fuzz::conferir_assinatura(*assinatura);
  (void)ler_chave_publica(entrada);
  return 0;
}
