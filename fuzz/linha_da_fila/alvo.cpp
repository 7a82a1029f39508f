// A line of the report queue, read as the sender's pass reads it; a report read back from the line written
// for it must be the same report, and its document for the store must be made.
#include "alvo.hpp"

#include "cvl/relato/firebase.hpp"
#include "cvl/relato/relato.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  const auto relato = relato::ler_linha(fuzz::como_texto(dados, tamanho));
  if (!relato) return 0;
  const std::string linha = relato::linha_de(*relato);
  fuzz::exigir(linha.find('\n') == std::string::npos, "uma linha so");
  fuzz::exigir(relato::ler_linha(linha) == relato, "o relato relido e o mesmo");
  (void)relato::documento_de(*relato).dump(-1, ' ', false, relato::Json::error_handler_t::replace);
  return 0;
}
