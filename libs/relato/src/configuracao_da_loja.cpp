// The reading of the report store's settings.
#include "cvl/relato/configuracao_da_loja.hpp"

namespace cvl::relato {

ConfiguracaoDaLoja configuracao_embutida() {
  return ConfiguracaoDaLoja{
      .projeto = CVL_RELATOS_PROJETO,
      .chave_da_api = CVL_RELATOS_CHAVE,
      .cadastro = CVL_RELATOS_CADASTRO,
      .token = CVL_RELATOS_TOKEN,
      .documentos = CVL_RELATOS_DOCUMENTOS,
  };
}

}  // namespace cvl::relato
