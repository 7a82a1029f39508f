// The report store client: the account, the token and one document per report.
#include "cvl/relato/firebase.hpp"

#include <limits>

#include "arquivos.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/json.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/relato/envio.hpp"

namespace cvl::relato {
namespace {

// Lifetime used when the answer gives no readable expiresIn; kDuracaoMaxima caps a promised one at
// a day.
constexpr std::chrono::seconds kDuracaoPadrao{3600};
constexpr std::chrono::seconds kDuracaoMaxima{24 * 3600};
// The cached token is dropped this long before the service's expiry, so no request goes out with a
// token about to lapse.
constexpr std::chrono::seconds kFolgaDoToken{120};
constexpr const char* kTipoJson = "Content-Type: application/json; charset=utf-8";

// A failure of the report path, as the sender writes it.
std::unexpected<Erro> falha(std::string texto, std::source_location onde = std::source_location::current()) {
  // Every failure carries permission_denied and the caller's location, so only the text tells them
  // apart. enviar relies on that text for "firestore 401".
  return std::unexpected(novo_erro(CodigoDeErro::permission_denied, std::move(texto), onde));
}

std::string sem_barra_final(std::string base) {
  // Every trailing slash goes, so a configured base ending in "/" does not produce "//v1/...".
  while (base.ends_with('/'))
    base.pop_back();
  return base;
}

// A token goes into a header and a file: one holding a control character or white space is no token.
bool eh_token(const Json* valor) {
  if (valor == nullptr || !valor->is_string()) return false;
  std::string_view texto = valor->get_ref<const std::string&>();
  if (texto.empty()) return false;
  for (std::size_t i = 0; i < texto.size();) {
    PassoUtf8 passo = decodificar_utf8(texto.substr(i));
    char32_t cp = passo.cp;
    // Invalid UTF-8, C0 and C1 controls and any white space each reject the whole value.
    if (!passo.valido || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || eh_espaco_branco(cp)) return false;
    i += passo.tamanho;
  }
  return true;
}

// The value under `primeira`, or, only when that key is absent, under `segunda`.
const Json* uma_das(const Json& resposta, const char* primeira, const char* segunda) {
  if (!resposta.is_object()) return nullptr;
  // A present first key wins even when its value is null or not a string. The second key is then
  // not consulted, and eh_token rejects that value.
  if (auto it = resposta.find(primeira); it != resposta.end()) return &*it;
  if (auto it = resposta.find(segunda); it != resposta.end()) return &*it;
  return nullptr;
}

std::optional<std::string> ler_credencial(const std::filesystem::path& arquivo) {
  // The credential is ours: a link planted in its place is not read through.
  auto texto = ler_arquivo_comum(arquivo, std::numeric_limits<std::size_t>::max(), SeLigacao::recusar);
  if (!texto) return std::nullopt;
  // Surrounding white space is trimmed. A file holding only white space counts as no credential,
  // the same as a missing or refused one.
  std::string_view aparado = aparar(*texto);
  if (aparado.empty()) return std::nullopt;
  return std::string(aparado);
}

// The refresh token in a file only this user reaches, replaced whole. Best effort: the token lives on in
// memory when it cannot be kept, and a folder that is not a private one of ours (after its mode is closed)
// is given no token at all.
void gravar_credencial(const std::filesystem::path& arquivo, const std::string& token) {
  std::filesystem::path pasta = arquivo.parent_path();
  // When either folder step reports failure, nothing is written and the token lives only in
  // memory.
  if (criar_pastas(pasta, 0700)) return;
  if (exigir_pasta_privada(pasta, SePastaAberta::fechar)) return;
  (void)substituir_atomicamente(arquivo, token);
}

}  // namespace

// Reads a decimal string of seconds: "3600" gives 3600 s and "90000" gives 86400 s. A missing
// value, a JSON number or unparsable text gives the one-hour default.
std::chrono::seconds duracao_do_token(const Json* valor) {
  if (valor == nullptr || !valor->is_string()) return kDuracaoPadrao;
  auto segundos = ler_decimal_u64(valor->get_ref<const std::string&>());
  if (!segundos) return kDuracaoPadrao;
  // A service that promises more than a day is not believed: the expiry must stay representable.
  if (*segundos > static_cast<std::uint64_t>(kDuracaoMaxima.count())) return kDuracaoMaxima;
  return std::chrono::seconds(*segundos);
}

Resultado<Json> ler_resposta_de_identidade(const rede::RespostaHttp& resposta) {
  // No failure quotes the body: an answer of the identity services may hold a token, whole or in part.
  if (resposta.status != 200) return falha("autenticacao " + std::to_string(resposta.status));
  // cortada marks a body cut short, and a partial body is never parsed.
  if (resposta.cortada) return falha("resposta maior que 1 MiB");
  auto lida = ler_json<Json>(resposta.corpo);
  if (!lida) {
    // A JSON nested too deep is told apart from one that does not parse, and neither message
    // quotes the body.
    return falha(lida.error().tipo == FalhaDoJson::Tipo::aninhamento
                     ? "resposta da autenticacao aninhada alem do limite"
                     : "resposta da autenticacao nao e JSON");
  }
  return std::move(*lida);
}

Resultado<TokensDaResposta> ler_tokens(const Json& resposta) {
  // Both tokens must pass eh_token under either spelling of their key; the lifetime comes from
  // expiresIn or expires_in.
  const Json* id = uma_das(resposta, "idToken", "id_token");
  if (!eh_token(id)) return falha("resposta sem token");
  const Json* renovacao = uma_das(resposta, "refreshToken", "refresh_token");
  if (!eh_token(renovacao)) return falha("resposta sem renovacao");
  return TokensDaResposta{.id = id->get<std::string>(),
                          .renovacao = renovacao->get<std::string>(),
                          .duracao = duracao_do_token(uma_das(resposta, "expiresIn", "expires_in"))};
}

Resultado<void> ler_resposta_do_documento(const rede::RespostaHttp& resposta) {
  // 409 is taken as done. The document's name is the report's id, so a report sent again after a
  // pass that could not delete its sending file already exists.
  if (resposta.status == 200 || resposta.status == 409) return {};
  return falha("firestore " + std::to_string(resposta.status));
}

// Turns a JSON value into the typed form of the document service: 5 becomes {"integerValue":"5"},
// with integers written as decimal text, and arrays convert item by item.
Json valor_tipado(const Json& valor) {
  switch (valor.type()) {
    case Json::value_t::null:
      return Json{{"nullValue", nullptr}};
    case Json::value_t::boolean:
      return Json{{"booleanValue", valor.get<bool>()}};
    case Json::value_t::number_integer:
      return Json{{"integerValue", std::to_string(valor.get<std::int64_t>())}};
    case Json::value_t::number_unsigned:
      return Json{{"integerValue", std::to_string(valor.get<std::uint64_t>())}};
    case Json::value_t::number_float:
      return Json{{"doubleValue", valor.get<double>()}};
    case Json::value_t::string:
      return Json{{"stringValue", valor.get<std::string>()}};
    case Json::value_t::array: {
      Json valores = Json::array();
      for (const auto& item : valor)
        valores.push_back(valor_tipado(item));
      return Json{{"arrayValue", Json{{"values", std::move(valores)}}}};
    }
    // Objects, and any other type, go in as their JSON text, with invalid UTF-8 replaced instead
    // of throwing.
    default:
      return Json{{"stringValue", valor.dump(-1, ' ', false, Json::error_handler_t::replace)}};
  }
}

Json documento_de(const Relato& relato) {
  const Json forma = json_de(relato);
  Json campos = Json::object();
  for (const auto& [chave, valor] : forma.items())
    campos[chave] = valor_tipado(valor);
  return Json{{"fields", std::move(campos)}};
}

DestinoFirebase::DestinoFirebase(ConfiguracaoDaLoja configuracao, std::filesystem::path credencial,
                                 rede::ClienteHttp cliente, Relogio relogio)
    : configuracao_(std::move(configuracao)),
      credencial_(std::move(credencial)),
      cliente_(std::move(cliente)),
      relogio_(std::move(relogio)) {}

std::string DestinoFirebase::sem_segredos(std::string texto) const {
  const std::string& chave = configuracao_.chave_da_api;
  // An empty key is skipped: an empty string is found at every position, so the loop would never
  // end.
  if (chave.empty()) return texto;
  for (auto pos = texto.find(chave); pos != std::string::npos; pos = texto.find(chave, pos))
    texto.replace(pos, chave.size(), "<chave>");
  return texto;
}

// One token serves the whole batch, and reports are sent in order. A failure ends the batch with
// the earlier reports already created; the next pass sends them again, and 409 absorbs those.
Resultado<void> DestinoFirebase::enviar(const std::vector<Relato>& relatos) {
  auto token = token_atual();
  if (!token) return std::unexpected(token.error());
  for (const auto& relato : relatos) {
    auto criado = criar_documento(relato, *token);
    if (criado) continue;
    // Only a 401 from the document service gets a retry, and just one: the cached token is
    // discarded and a fresh one fetched. A second failure ends the batch.
    if (!criado.error().mensagem().starts_with("firestore 401")) return std::unexpected(criado.error());
    // The guard is a temporary released at the end of this statement, so token_atual below can
    // take the same lock.
    cache_.travar_mesmo_envenenada()->reset();
    token = token_atual();
    if (!token) return std::unexpected(token.error());
    criado = criar_documento(relato, *token);
    if (!criado) return std::unexpected(criado.error());
  }
  return {};
}

Resultado<std::string> DestinoFirebase::token_atual() {
  // The cache lock is held through the whole refresh, so concurrent callers wait for one exchange
  // instead of each starting their own.
  auto cache = cache_.travar_mesmo_envenenada();
  if (*cache && relogio_() < (*cache)->expira_em) return (*cache)->valor;

  // Starts as a failure so that, with no saved credential, the anonymous sign-up below runs.
  Resultado<Json> resposta = falha("");
  if (auto guardado = ler_credencial(credencial_)) {
    resposta = postar_json(sem_barra_final(configuracao_.token) +
                               "/v1/token?key=" + rede::codificar_para_url(configuracao_.chave_da_api),
                           Json{{"grant_type", "refresh_token"}, {"refresh_token", *guardado}});
  }
  // A failed exchange, or no credential at all, falls back to a new anonymous account.
  if (!resposta) resposta = cadastro_anonimo();
  if (!resposta) return std::unexpected(resposta.error());
  auto tokens = ler_tokens(*resposta);
  if (!tokens) return std::unexpected(tokens.error());

  // The new refresh token is kept, best effort, before the id token is cached.
  gravar_credencial(credencial_, tokens->renovacao);
  // The expiry is the lifetime less the 120 s margin, so 3600 s gives now plus 3480 s. A lifetime
  // under 120 s gives now, so the next call fetches again.
  const std::chrono::seconds duracao = tokens->duracao;
  auto agora = relogio_();
  *cache = TokenEmCache{.valor = std::move(tokens->id),
                        .expira_em = duracao < kFolgaDoToken ? agora : agora + (duracao - kFolgaDoToken)};
  return (*cache)->valor;
}

Resultado<Json> DestinoFirebase::cadastro_anonimo() {
  return postar_json(sem_barra_final(configuracao_.cadastro) +
                         "/v1/accounts:signUp?key=" + rede::codificar_para_url(configuracao_.chave_da_api),
                     Json{{"returnSecureToken", true}});
}

Resultado<Json> DestinoFirebase::postar_json(const std::string& url, const Json& corpo) {
  auto resposta =
      cliente_.postar(url, {kTipoJson}, corpo.dump(-1, ' ', false, Json::error_handler_t::replace));
  // The api key rides in the URL's query, so any copy of it in the network failure's text is
  // masked.
  if (!resposta) return falha("rede: " + sem_segredos(std::string(resposta.error().mensagem())));
  return ler_resposta_de_identidade(*resposta);
}

Resultado<void> DestinoFirebase::criar_documento(const Relato& relato, const std::string& token) {
  // The project and the report's id are URL-encoded, and documentId makes the report's id the
  // document's name.
  std::string url =
      sem_barra_final(configuracao_.documentos) + "/v1/projects/" +
      rede::codificar_para_url(configuracao_.projeto) +
      "/databases/(default)/documents/relatos?documentId=" + rede::codificar_para_url(relato.id);
  auto resposta = cliente_.postar(url, {"Authorization: Bearer " + token, kTipoJson},
                                  documento_de(relato).dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!resposta) return falha("rede: " + sem_segredos(std::string(resposta.error().mensagem())));
  return ler_resposta_do_documento(*resposta);
}

bool iniciar_envio_para_loja(std::shared_ptr<FilaDeRelatos> fila, const ConfiguracaoDaLoja& configuracao) {
  if (!configuracao.completa()) return false;
  // The credential file sits beside the queue files, and the client takes its proxy from the
  // environment. An incomplete configuration never gets here and returns false.
  auto destino =
      std::make_shared<DestinoFirebase>(configuracao, fila->pendentes.parent_path() / "credencial-anonima",
                                        rede::ClienteHttp(rede::proxy_do_ambiente()));
  return iniciar_envio(std::move(fila), std::move(destino));
}

}  // namespace cvl::relato
