#include "cvl/relato/firebase.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arquivos.hpp"
#include "cvl/core/json.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/relato/envio.hpp"

namespace cvl::relato {
namespace {

constexpr std::chrono::seconds kDuracaoPadrao{3600};
constexpr std::chrono::seconds kDuracaoMaxima{24 * 3600};
constexpr std::chrono::seconds kFolgaDoToken{120};
constexpr const char* kTipoJson = "Content-Type: application/json; charset=utf-8";

std::string sem_barra_final(std::string base) {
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
    if (!passo.valido || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || eh_espaco_branco(cp)) return false;
    i += passo.tamanho;
  }
  return true;
}

// The value under `primeira`, or, only when that key is absent, under `segunda`.
const Json* uma_das(const Json& resposta, const char* primeira, const char* segunda) {
  if (!resposta.is_object()) return nullptr;
  if (auto it = resposta.find(primeira); it != resposta.end()) return &*it;
  if (auto it = resposta.find(segunda); it != resposta.end()) return &*it;
  return nullptr;
}

std::optional<std::string> ler_credencial(const std::filesystem::path& arquivo) {
  auto texto = interno::ler_tudo(arquivo);
  if (!texto) return std::nullopt;
  std::string_view aparado = aparar(*texto);
  if (aparado.empty()) return std::nullopt;
  return std::string(aparado);
}

// The refresh token in a file only this user reaches, replaced whole.
void gravar_credencial(const std::filesystem::path& arquivo, const std::string& token) {
  std::filesystem::path pasta = arquivo.parent_path();
  if (criar_pastas(pasta, 0700)) return;
  struct stat info {};
  if (::lstat(pasta.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 0077) != 0 && ::chmod(pasta.c_str(), 0700) != 0) return;
  std::filesystem::path temporario = arquivo;
  temporario += ".novo";
  ::unlink(temporario.c_str());
  int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool ok = ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporario.c_str(), arquivo.c_str()) != 0) ::unlink(temporario.c_str());
}

}  // namespace

std::chrono::seconds duracao_do_token(const Json* valor) {
  if (valor == nullptr || !valor->is_string()) return kDuracaoPadrao;
  auto segundos = ler_decimal_u64(valor->get_ref<const std::string&>());
  if (!segundos) return kDuracaoPadrao;
  // A service that promises more than a day is not believed: the expiry must stay representable.
  if (*segundos > static_cast<std::uint64_t>(kDuracaoMaxima.count())) return kDuracaoMaxima;
  return std::chrono::seconds(*segundos);
}

std::expected<Json, std::string> ler_resposta_de_identidade(const RespostaHttp& resposta) {
  // No failure quotes the body: an answer of the identity services may hold a token, whole or in part.
  if (resposta.status != 200) return std::unexpected("autenticacao " + std::to_string(resposta.status));
  if (resposta.cortada) return std::unexpected("resposta maior que 1 MiB");
  auto lida = ler_json<Json>(resposta.corpo);
  if (!lida) {
    return std::unexpected(lida.error().tipo == FalhaDoJson::Tipo::aninhamento
                               ? "resposta da autenticacao aninhada alem do limite"
                               : "resposta da autenticacao nao e JSON");
  }
  return std::move(*lida);
}

std::expected<TokensDaResposta, std::string> ler_tokens(const Json& resposta) {
  const Json* id = uma_das(resposta, "idToken", "id_token");
  if (!eh_token(id)) return std::unexpected("resposta sem token");
  const Json* renovacao = uma_das(resposta, "refreshToken", "refresh_token");
  if (!eh_token(renovacao)) return std::unexpected("resposta sem renovacao");
  return TokensDaResposta{.id = id->get<std::string>(),
                          .renovacao = renovacao->get<std::string>(),
                          .duracao = duracao_do_token(uma_das(resposta, "expiresIn", "expires_in"))};
}

std::expected<void, std::string> ler_resposta_do_documento(const RespostaHttp& resposta) {
  if (resposta.status == 200 || resposta.status == 409) return {};
  return std::unexpected("firestore " + std::to_string(resposta.status));
}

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
                                 ClienteHttp cliente, Relogio relogio)
    : configuracao_(std::move(configuracao)),
      credencial_(std::move(credencial)),
      cliente_(std::move(cliente)),
      relogio_(std::move(relogio)) {}

std::string DestinoFirebase::sem_segredos(std::string texto) const {
  const std::string& chave = configuracao_.chave_da_api;
  if (chave.empty()) return texto;
  for (auto pos = texto.find(chave); pos != std::string::npos; pos = texto.find(chave, pos))
    texto.replace(pos, chave.size(), "<chave>");
  return texto;
}

std::expected<void, std::string> DestinoFirebase::enviar(const std::vector<Relato>& relatos) {
  auto token = token_atual();
  if (!token) return std::unexpected(token.error());
  for (const auto& relato : relatos) {
    auto criado = criar_documento(relato, *token);
    if (criado) continue;
    if (!criado.error().starts_with("firestore 401")) return std::unexpected(criado.error());
    cache_.travar_mesmo_envenenada()->reset();
    token = token_atual();
    if (!token) return std::unexpected(token.error());
    criado = criar_documento(relato, *token);
    if (!criado) return std::unexpected(criado.error());
  }
  return {};
}

std::expected<std::string, std::string> DestinoFirebase::token_atual() {
  auto cache = cache_.travar_mesmo_envenenada();
  if (*cache && relogio_() < (*cache)->expira_em) return (*cache)->valor;

  std::expected<Json, std::string> resposta = std::unexpected(std::string());
  if (auto guardado = ler_credencial(credencial_)) {
    resposta = postar_json(sem_barra_final(configuracao_.token) +
                               "/v1/token?key=" + codificar_para_url(configuracao_.chave_da_api),
                           Json{{"grant_type", "refresh_token"}, {"refresh_token", *guardado}});
  }
  if (!resposta) resposta = cadastro_anonimo();
  if (!resposta) return std::unexpected(resposta.error());
  auto tokens = ler_tokens(*resposta);
  if (!tokens) return std::unexpected(tokens.error());

  gravar_credencial(credencial_, tokens->renovacao);
  const std::chrono::seconds duracao = tokens->duracao;
  auto agora = relogio_();
  *cache = TokenEmCache{.valor = std::move(tokens->id),
                        .expira_em = duracao < kFolgaDoToken ? agora : agora + (duracao - kFolgaDoToken)};
  return (*cache)->valor;
}

std::expected<Json, std::string> DestinoFirebase::cadastro_anonimo() {
  return postar_json(sem_barra_final(configuracao_.cadastro) +
                         "/v1/accounts:signUp?key=" + codificar_para_url(configuracao_.chave_da_api),
                     Json{{"returnSecureToken", true}});
}

std::expected<Json, std::string> DestinoFirebase::postar_json(const std::string& url, const Json& corpo) {
  auto resposta =
      cliente_.postar(url, {kTipoJson}, corpo.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!resposta) return std::unexpected("rede: " + sem_segredos(resposta.error()));
  return ler_resposta_de_identidade(*resposta);
}

std::expected<void, std::string> DestinoFirebase::criar_documento(const Relato& relato,
                                                                  const std::string& token) {
  std::string url = sem_barra_final(configuracao_.documentos) + "/v1/projects/" +
                    codificar_para_url(configuracao_.projeto) +
                    "/databases/(default)/documents/relatos?documentId=" + codificar_para_url(relato.id);
  auto resposta = cliente_.postar(url, {"Authorization: Bearer " + token, kTipoJson},
                                  documento_de(relato).dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!resposta) return std::unexpected("rede: " + sem_segredos(resposta.error()));
  return ler_resposta_do_documento(*resposta);
}

bool iniciar_envio_para_loja(std::shared_ptr<FilaDeRelatos> fila, const ConfiguracaoDaLoja& configuracao) {
  if (!configuracao.completa()) return false;
  auto destino = std::make_shared<DestinoFirebase>(
      configuracao, fila->pendentes.parent_path() / "credencial-anonima", ClienteHttp(proxy_do_ambiente()));
  return iniciar_envio(std::move(fila), std::move(destino));
}

}  // namespace cvl::relato
