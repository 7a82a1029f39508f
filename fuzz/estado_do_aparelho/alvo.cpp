// The answer of the device's state query as `estado_remoto` reads it: its first non-empty line is one of the
// script's refusals or a state line, whose sizes and parts are read without a fault.
#include "alvo.hpp"

#include "cvl/device/adb.hpp"
#include "cvl/device/saida_do_adb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  const std::string_view saida = fuzz::como_texto(dados, tamanho);
  device::CursorDeLinhas cursor(saida);
  while (const auto linha = device::proxima_linha_nao_vazia(cursor)) {
    if (device::recusa_do_aparelho(*linha)) continue;
    const device::EstadoRemoto estado = device::ler_estado_remoto(*linha);
    fuzz::exigir(estado.assinatura == *linha, "a assinatura e a linha inteira");
    if (const auto tamanhos = device::tamanhos_do_estado(*linha); tamanhos && (*tamanhos)[0]) {
      fuzz::exigir(*(*tamanhos)[0] == estado.tamanho, "o tamanho do principal e o mesmo nas duas leituras");
    }
  }
  return 0;
}
