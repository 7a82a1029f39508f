// adb's answers, each read by the reader of its command: the device list, the scan's lines, a folder listing
// and the state lines of a file and its "-wal".
#include "alvo.hpp"

#include "cvl/core/texto.hpp"
#include "cvl/device/adb.hpp"
#include "cvl/device/saida_do_adb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  const std::string_view saida = fuzz::como_texto(dados, tamanho);

  (void)device::ler_aparelhos(saida);
  for (const std::string_view linha : linhas(saida)) {
    if (const auto lida = device::ler_linha_de_varredura(linha)) {
      fuzz::exigir(device::tem_extensao_db(lida->caminho), "so arquivos .db");
    }
  }
  for (const auto& entrada : device::ler_listagem(saida)) {
    (void)device::nome_do_arquivo(entrada.nome);
  }
  device::CursorDeLinhas cursor(saida);
  while (const auto linha = device::proxima_linha_nao_vazia(cursor)) {
    (void)device::ler_linha_de_estado(*linha);
  }
  return 0;
}
