// The report store's settings: the project, the web API key and the base addresses of the three services
// (sign-up, token refresh, documents), each "scheme://host[:port]" with an optional path prefix. The build
// fills them from the CMake cache variables CVL_RELATOS_PROJETO, CVL_RELATOS_CHAVE, CVL_RELATOS_CADASTRO,
// CVL_RELATOS_TOKEN and CVL_RELATOS_DOCUMENTOS, all empty by default; without them no report is sent and the
// queue only keeps its last 500. Plain data.
#pragma once

#include <string>

namespace cvl::relato {

struct ConfiguracaoDaLoja {
  std::string projeto;
  // Secret-ish: never written to a log, an error text or a report.
  std::string chave_da_api;
  std::string cadastro;
  std::string token;
  std::string documentos;

  // Every setting given: only then is the sender started.
  bool completa() const {
    return !projeto.empty() && !chave_da_api.empty() && !cadastro.empty() && !token.empty() &&
           !documentos.empty();
  }
};

// The settings this build was configured with.
ConfiguracaoDaLoja configuracao_embutida();

}  // namespace cvl::relato
