// `DestinoFirebase`: the report store client. Each report becomes one document of the collection "relatos",
// created under the report's own id (so a resent report is answered 409 and counts as stored), signed in as
// an anonymous user whose refresh token is kept in the credential file (mode 0600, folder 0700, replaced
// atomically) and whose id token is cached in memory until 120 s before it expires.
//
// Called from the sender thread only; the token cache has its own lock, held for the whole of
// `token_atual`. No error text carries a token or the API key: an answer is named by its status and kind,
// never quoted. A failure is `permission_denied` (the code of a failed transfer) with its text as "message";
// the sender uses only the text.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/rede/rede.hpp"
#include "cvl/relato/configuracao_da_loja.hpp"
#include "cvl/relato/destino.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato {

struct TokenEmCache {
  std::string valor;
  std::chrono::steady_clock::time_point expira_em;
};

class DestinoFirebase final : public Destino {
 public:
  using Relogio = std::function<std::chrono::steady_clock::time_point()>;

  // `credencial` is neither read nor created here. `relogio` is the monotonic clock (tests move it).
  DestinoFirebase(ConfiguracaoDaLoja configuracao, std::filesystem::path credencial,
                  rede::ClienteHttp cliente, Relogio relogio = std::chrono::steady_clock::now);

  Resultado<void> enviar(const std::vector<Relato>& relatos) override;

  // The id token, from the cache or from the identity services (refresh with the stored token, else sign-up).
  Resultado<std::string> token_atual();
  Resultado<void> criar_documento(const Relato& relato, const std::string& token);
  Resultado<Json> cadastro_anonimo();
  Resultado<Json> postar_json(const std::string& url, const Json& corpo);

 private:
  std::string sem_segredos(std::string texto) const;

  ConfiguracaoDaLoja configuracao_;
  std::filesystem::path credencial_;
  rede::ClienteHttp cliente_;
  Relogio relogio_;
  Trava<std::optional<TokenEmCache>> cache_{"token de relatos"};
};

// The services' answers, read as `DestinoFirebase` reads them.

// The JSON body of an identity service's answer (sign-up or refresh): a 200 within the size cap and the
// nesting limit of outside JSON; otherwise the failure text, which never quotes the body.
Resultado<Json> ler_resposta_de_identidade(const rede::RespostaHttp& resposta);

// What an identity service's JSON answer gives: "idToken" and "refreshToken" (or "id_token" and
// "refresh_token", only when the first spelling is absent), each a token, and the id token's lifetime.
struct TokensDaResposta {
  std::string id;
  std::string renovacao;
  std::chrono::seconds duracao;
};
Resultado<TokensDaResposta> ler_tokens(const Json& resposta);

// The document service's answer to a new document: 200, or 409 for one stored before, is success.
Resultado<void> ler_resposta_do_documento(const rede::RespostaHttp& resposta);

// The document store's typed value of a JSON value ({"stringValue": ...}, {"integerValue": "12"}, ...).
Json valor_tipado(const Json& valor);
// The document body of a report: {"fields": {the twelve keys, each typed}}.
Json documento_de(const Relato& relato);

// The lifetime that a service's "expiresIn" text gives: an unsigned decimal, 3600 when absent or malformed,
// at most one day.
std::chrono::seconds duracao_do_token(const Json* valor);

// What the setup step does for the sender when the settings are complete: the destination over the
// credential file beside the queue and a client with the environment's proxy, then `iniciar_envio`. False
// when the settings are incomplete or the thread could not start; the reports then stay queued.
bool iniciar_envio_para_loja(std::shared_ptr<FilaDeRelatos> fila, const ConfiguracaoDaLoja& configuracao);

}  // namespace cvl::relato
