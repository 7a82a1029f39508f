// The HTTP client over libcurl: the reports' POST and the updater's download.
#include "cvl/rede/rede.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cvl/core/texto.hpp"

namespace cvl::rede {
namespace {

// libcurl's process-wide set-up, once, before the first handle.
void iniciar_curl() {
  // The flag runs curl_global_init once per process, even when several threads make clients or
  // start downloads at the same time. Both novo_pedido and the ClienteHttp constructor call this,
  // so no handle is made before it has run.
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// This deleter cleans up the handle on every return path of postar and baixar, the early failures
// included.
struct SoltarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, SoltarCurl>;

// A fresh handle with what every request of ours sets: the protocols, no signals, and libcurl's error text
// written into `erro`.
Curl novo_pedido(const std::string& url, const char* protocolos, char (&erro)[CURL_ERROR_SIZE]) {
  iniciar_curl();
  // A null handle is returned unchanged; each caller tests it and reports its own failure text.
  Curl curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // This limits the first request to the listed schemes: "http,https" for the POST, "https" for
  // the download.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocolos);
  // NOSIGNAL stops libcurl from using signals for its time-outs, because these handles run on any
  // thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The buffer is in the caller's frame and starts zeroed, so texto_do_curl can tell whether
  // libcurl wrote into it.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  return curl;
}

// libcurl's text of a failed transfer: what it wrote for this one, else the code's own.
std::string texto_do_curl(const char (&erro)[CURL_ERROR_SIZE], CURLcode codigo) {
  return erro[0] != '\0' ? std::string(erro) : std::string(curl_easy_strerror(codigo));
}

struct SoltarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SoltarTexto {
  void operator()(char* t) const { curl_free(t); }
};

// A proxy address as libcurl takes it: a known scheme (http when none is given), a host, an optional port,
// nothing after the authority but a lone "/".
bool eh_endereco_de_proxy(std::string_view valor) {
  // Any byte at or below space, or DEL, rejects the value; for example "proxy:8080 " with a
  // trailing space fails here.
  if (valor.empty()) return false;
  for (char c : valor) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::string endereco(valor);
  if (endereco.find("://") == std::string::npos) endereco = "http://" + endereco;
  std::unique_ptr<CURLU, SoltarUrl> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, endereco.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  // Reads one part of the parsed URL and copies it, or gives none when the part is absent.
  // SoltarTexto frees libcurl's copy.
  auto parte = [&](CURLUPart qual) -> std::optional<std::string> {
    char* texto = nullptr;
    if (curl_url_get(url.get(), qual, &texto, 0) != CURLUE_OK || texto == nullptr) return std::nullopt;
    std::unique_ptr<char, SoltarTexto> dono(texto);
    return std::string(texto);
  };
  static constexpr std::array<std::string_view, 6> kEsquemas = {"http",    "https",  "socks4",
                                                                "socks4a", "socks5", "socks5h"};
  auto esquema = parte(CURLUPART_SCHEME);
  if (!esquema || std::find(kEsquemas.begin(), kEsquemas.end(), *esquema) == kEsquemas.end()) return false;
  auto host = parte(CURLUPART_HOST);
  if (!host || host->empty()) return false;
  auto caminho = parte(CURLUPART_PATH);
  if (caminho && !caminho->empty() && *caminho != "/") return false;
  return !parte(CURLUPART_QUERY) && !parte(CURLUPART_FRAGMENT);
}

// What the POST's write callback collects: the body, up to kMaximoDaResposta, and whether more
// arrived than that.
struct Recebido {
  std::string corpo;
  bool cortada = false;
};

std::size_t receber(char* dados, std::size_t tamanho, std::size_t quantos, void* destino) {
  auto* r = static_cast<Recebido*>(destino);
  std::size_t n = tamanho * quantos;
  // corpo never grows past kMaximoDaResposta, so this never underflows. For example, with
  // 1,048,000 bytes held and a 4,096-byte piece, cabe is 576: those 576 bytes are kept and the
  // transfer stops.
  std::size_t cabe = kMaximoDaResposta - r->corpo.size();
  if (n > cabe) {
    r->corpo.append(dados, cabe);
    r->cortada = true;
    return 0;  // stops the transfer; the status is known already
  }
  r->corpo.append(dados, n);
  return n;
}

struct SoltarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state of one download: the request, for its limit and name; the caller's sink; the bytes
// counted so far; and the failure set here, which baixar reports ahead of libcurl's code.
struct Recepcao {
  const PedidoHttps* pedido;
  const std::function<Resultado<void>(std::span<const std::uint8_t>)>* receber;
  std::uint64_t recebidos = 0;
  std::optional<Erro> falha_propria;
};

size_t ao_receber(char* dados, size_t, size_t n, void* contexto) {
  auto* r = static_cast<Recepcao*>(contexto);
  r->recebidos += n;
  // The count includes the current piece before that piece is passed on, so no byte past limite
  // reaches receber. For example, with limite 100 and 80 bytes counted, a 30-byte piece fails
  // here.
  if (r->recebidos > r->pedido->limite) {
    r->falha_propria =
        novo_erro(CodigoDeErro::update_failed,
                  fmt::format("{} passa do limite de {} bytes", r->pedido->o_que, r->pedido->limite));
    // CURL_WRITEFUNC_ERROR makes the transfer end with CURLE_WRITE_ERROR; the failure saved in
    // falha_propria is what baixar returns.
    return CURL_WRITEFUNC_ERROR;
  }
  auto recebido = (*r->receber)(std::span(reinterpret_cast<const std::uint8_t*>(dados), n));
  if (!recebido) {
    r->falha_propria = std::move(recebido).error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Every download failure goes through this as update_failed and keeps the caller's source
// location.
std::unexpected<Erro> falha(std::string texto, std::source_location onde = std::source_location::current()) {
  return std::unexpected(novo_erro(CodigoDeErro::update_failed, std::move(texto), onde));
}

}  // namespace

EscolhaDeProxy escolher_proxy(const LerVariavel& ler) {
  EscolhaDeProxy escolha;
  for (const char* nome :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto valor = ler(nome);
    // A variable that is set but malformed is skipped, not fatal. For example, with ALL_PROXY
    // unusable and HTTPS_PROXY valid, HTTPS_PROXY is chosen.
    if (valor && eh_utf8_valido(*valor) && eh_endereco_de_proxy(*valor)) {
      escolha.proxy = *valor;
      break;
    }
  }
  auto lista = ler("NO_PROXY");
  // no_proxy is read only when NO_PROXY is unset or not valid UTF-8. If no_proxy is not valid
  // UTF-8 either, the bypass list stays empty.
  if (!lista || !eh_utf8_valido(*lista)) lista = ler("no_proxy");
  if (lista && eh_utf8_valido(*lista)) {
    std::string_view resto = *lista;
    for (;;) {
      auto virgula = resto.find(',');
      // Each item passes through aparar. Empty items are dropped and the rest are joined with
      // single commas, so "a,,b" becomes "a,b".
      std::string_view item = aparar(resto.substr(0, virgula));
      if (!item.empty()) {
        if (!escolha.sem_proxy.empty()) escolha.sem_proxy += ',';
        escolha.sem_proxy += item;
      }
      // npos marks the last item; otherwise remove_prefix skips past the comma for the next item.
      if (virgula == std::string_view::npos) break;
      resto.remove_prefix(virgula + 1);
    }
  }
  return escolha;
}

EscolhaDeProxy proxy_do_ambiente() {
  return escolher_proxy([](const char* nome) -> std::optional<std::string> {
    // The value is copied into a string at once; getenv's pointer is not kept.
    const char* valor = std::getenv(nome);
    if (valor == nullptr) return std::nullopt;
    return std::string(valor);
  });
}

ClienteHttp::ClienteHttp(EscolhaDeProxy proxy, std::chrono::milliseconds prazo)
    : proxy_(std::move(proxy)), prazo_(prazo) {
  // This makes libcurl's global set-up run when the client is made rather than at its first post.
  iniciar_curl();
}

Resultado<RespostaHttp> ClienteHttp::postar(const std::string& url,
                                            const std::vector<std::string>& cabecalhos,
                                            const std::string& corpo) const {
  char erro[CURL_ERROR_SIZE] = {};
  Curl curl = novo_pedido(url, "http,https", erro);
  if (!curl)
    return std::unexpected(novo_erro(CodigoDeErro::permission_denied, "nao foi possivel preparar o pedido"));
  curl_slist* lista = nullptr;
  // The list is freed by dono_da_lista only after perform, because libcurl reads it during the
  // transfer.
  for (const auto& linha : cabecalhos)
    lista = curl_slist_append(lista, linha.c_str());
  // A body above 1 KiB would otherwise wait for a "100 Continue" that many servers never send.
  lista = curl_slist_append(lista, "Expect:");
  std::unique_ptr<curl_slist, SoltarLista> dono_da_lista(lista);

  Recebido recebido;
  CURL* c = curl.get();
  // The whole transfer, connecting included, is bounded by prazo_.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(prazo_.count()));
  // Both always set, an empty proxy included, so that libcurl never looks at the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, proxy_.sem_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so corpo, the caller's argument, must stay alive until
  // perform returns. The explicit size lets the body hold any bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  // This is the capped collector defined above, not a parameter.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recebido);

  CURLcode resultado = curl_easy_perform(c);
  long status = 0;
  // The status is read even after a failure; 0 means no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A cut reply ends in CURLE_WRITE_ERROR but still counts as an answer once a status is known.
  // Any other failure, or a write error with no status, becomes permission_denied.
  if (resultado != CURLE_OK && !(resultado == CURLE_WRITE_ERROR && recebido.cortada && status != 0)) {
    return std::unexpected(novo_erro(CodigoDeErro::permission_denied, texto_do_curl(erro, resultado)));
  }
  return RespostaHttp{.status = status, .corpo = std::move(recebido.corpo), .cortada = recebido.cortada};
}

bool usa_https(std::string_view url) {
  constexpr std::string_view kEsquema = "https://";
  return url.size() > kEsquema.size() &&
         std::equal(kEsquema.begin(), kEsquema.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

Resultado<void> baixar(const PedidoHttps& pedido,
                       const std::function<Resultado<void>(std::span<const std::uint8_t>)>& receber) {
  // This is checked before any handle exists, so a non-HTTPS URL never opens a connection.
  if (!usa_https(pedido.url)) {
    return falha(fmt::format("{} so e baixado por HTTPS: {}", pedido.o_que, pedido.url));
  }
  char erro[CURL_ERROR_SIZE] = {};
  Curl curl = novo_pedido(pedido.url, "https", erro);
  if (!curl) return falha("nao foi possivel preparar o download");
  Recepcao recepcao{.pedido = &pedido, .receber = &receber, .recebidos = 0, .falha_propria = std::nullopt};
  CURL* c = curl.get();
  // At most 10 redirects are followed, and only to https; a redirect to another scheme ends in
  // CURLE_UNSUPPORTED_PROTOCOL, handled below.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // When ca is empty, libcurl's default trust store is kept.
  if (!pedido.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, pedido.ca.c_str());
  // An announced size past limite gives CURLE_FILESIZE_EXCEEDED; ao_receber also counts the bytes
  // that actually arrive.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(pedido.limite));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls below 1 byte a second for a minute is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Corvalen-atualizador");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ao_receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recepcao);
  // The status decides before any byte of an error page is taken for the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A failure set in ao_receber comes first, because in that case rc is only the resulting write
  // error.
  if (recepcao.falha_propria) return std::unexpected(*recepcao.falha_propria);
  // With FAILONERROR, a status of 400 or more gives CURLE_HTTP_RETURNED_ERROR. A CURLE_OK outside
  // 2xx is refused as well: 204 passes, 304 fails.
  if (rc == CURLE_HTTP_RETURNED_ERROR || (rc == CURLE_OK && (status < 200 || status > 299))) {
    return falha(fmt::format("falha ao baixar {}: status HTTP {}", pedido.o_que, status));
  }
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    return falha(fmt::format("{} passa do limite de {} bytes", pedido.o_que, pedido.limite));
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return falha(
        fmt::format("{} so e baixado por HTTPS; o servidor redirecionou para outro protocolo", pedido.o_que));
  }
  if (rc != CURLE_OK) {
    return falha(fmt::format("falha ao baixar {}: {}", pedido.o_que, texto_do_curl(erro, rc)));
  }
  return {};
}

std::string codificar_para_url(std::string_view texto) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string saida;
  for (unsigned char c : texto) {
    bool livre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (livre) {
      saida += static_cast<char>(c);
    } else {
      saida += '%';
      // Each byte outside the set becomes "%" and two uppercase hex digits, high nibble then low
      // nibble. For example, a space (0x20) gives "%20" and 0xC3 gives "%C3".
      saida += kHex[c >> 4];
      saida += kHex[c & 0xF];
    }
  }
  return saida;
}

}  // namespace cvl::rede
