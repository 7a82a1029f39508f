// The user's catalogue file of assistants, read and merged with the built-in entries as every command does.
#include "alvo.hpp"

#include "cvl/ai/assistente.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  const auto entradas = ai::ler_catalogo(fuzz::como_texto(dados, tamanho));
  if (!entradas) return 0;
  const auto padrao = ai::assistentes_padrao();
  const auto catalogo = ai::mesclar_catalogo(padrao, *entradas);
  fuzz::exigir(catalogo.size() >= padrao.size(), "as entradas embutidas ficam");
  for (std::size_t i = 0; i < padrao.size(); ++i) {
    fuzz::exigir(catalogo[i].id == padrao[i].id, "cada entrada embutida no seu lugar");
  }
  for (const auto& entrada : *entradas) {
    fuzz::exigir(ai::achar_assistente(catalogo, entrada.id).has_value(), "cada id do arquivo e achado");
  }
  return 0;
}
