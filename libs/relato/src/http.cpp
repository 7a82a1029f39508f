/*
 * Sends reports over HTTPS with libcurl, using a proxy chosen once from the environment and then
 * fixed on every request. escolher_proxy picks the first usable proxy variable and tidies the
 * NO_PROXY list; ClienteHttp keeps that choice with a timeout, and postar builds a fresh handle
 * per call, caps the response it keeps and returns status and body. The global libcurl setup runs
 * once, from the first client's constructor, before any handle exists.
 */
#include "cvl/relato/http.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "cvl/core/texto.hpp"

namespace cvl::relato {
namespace {

// call_once makes every ClienteHttp construction share a single curl_global_init, even when
// clients are built on several threads at once.
void iniciar_curl() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleters for unique_ptr, so the parsed URL and each string from curl_url_get are released on
// every early return.
struct SoltarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SoltarTexto {
  void operator()(char* t) const { curl_free(t); }
};

// A proxy address as libcurl takes it: a known scheme (http when none is given), a host, an optional port,
// nothing after the authority but a lone "/".
bool eh_endereco_de_proxy(std::string_view valor) {
  if (valor.empty()) return false;
  for (char c : valor) {
    // Spaces and control bytes are refused before parsing, so "proxy:3128\n" fails here rather
    // than being read leniently.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::string endereco(valor);
  if (endereco.find("://") == std::string::npos) endereco = "http://" + endereco;
  std::unique_ptr<CURLU, SoltarUrl> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, endereco.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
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

struct Recebido {
  std::string corpo;
  bool cortada = false;
};

// libcurl write callback. With room for 10 bytes and a chunk of 30, it keeps the 10, marks the
// body cut and returns 0, which makes libcurl stop with CURLE_WRITE_ERROR; postar accepts that
// case. The body never grows past kMaximoDaResposta, so the subtraction cannot wrap.
std::size_t receber(char* dados, std::size_t tamanho, std::size_t quantos, void* destino) {
  auto* r = static_cast<Recebido*>(destino);
  std::size_t n = tamanho * quantos;
  std::size_t cabe = kMaximoDaResposta - r->corpo.size();
  if (n > cabe) {
    r->corpo.append(dados, cabe);
    r->cortada = true;
    return 0;  // stops the transfer; the status is known already
  }
  r->corpo.append(dados, n);
  return n;
}

struct SoltarCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SoltarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Variables are tried in order and an invalid one is skipped, not fatal: a bad ALL_PROXY lets a
// good HTTPS_PROXY win. NO_PROXY entries are trimmed and empty ones dropped, so " a, ,b " becomes
// "a,b".
EscolhaDeProxy escolher_proxy(const LerVariavel& ler) {
  EscolhaDeProxy escolha;
  for (const char* nome :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    auto valor = ler(nome);
    if (valor && eh_utf8_valido(*valor) && eh_endereco_de_proxy(*valor)) {
      escolha.proxy = *valor;
      break;
    }
  }
  auto lista = ler("NO_PROXY");
  // The lowercase spelling is used only when NO_PROXY is absent or not valid UTF-8.
  if (!lista || !eh_utf8_valido(*lista)) lista = ler("no_proxy");
  if (lista && eh_utf8_valido(*lista)) {
    std::string_view resto = *lista;
    for (;;) {
      auto virgula = resto.find(',');
      std::string_view item = aparar(resto.substr(0, virgula));
      if (!item.empty()) {
        if (!escolha.sem_proxy.empty()) escolha.sem_proxy += ',';
        escolha.sem_proxy += item;
      }
      if (virgula == std::string_view::npos) break;
      resto.remove_prefix(virgula + 1);
    }
  }
  return escolha;
}

EscolhaDeProxy proxy_do_ambiente() {
  return escolher_proxy([](const char* nome) -> std::optional<std::string> {
    const char* valor = std::getenv(nome);
    if (valor == nullptr) return std::nullopt;
    return std::string(valor);
  });
}

ClienteHttp::ClienteHttp(EscolhaDeProxy proxy, std::chrono::milliseconds prazo)
    : proxy_(std::move(proxy)), prazo_(prazo) {
  iniciar_curl();
}

std::expected<RespostaHttp, std::string> ClienteHttp::postar(const std::string& url,
                                                             const std::vector<std::string>& cabecalhos,
                                                             const std::string& corpo) const {
  // A new handle per call keeps postar const and lets calls share no handle state.
  std::unique_ptr<CURL, SoltarCurl> curl(curl_easy_init());
  if (!curl) return std::unexpected("nao foi possivel preparar o pedido");
  curl_slist* lista = nullptr;
  for (const auto& linha : cabecalhos)
    lista = curl_slist_append(lista, linha.c_str());
  // A body above 1 KiB would otherwise wait for a "100 Continue" that many servers never send.
  lista = curl_slist_append(lista, "Expect:");
  std::unique_ptr<curl_slist, SoltarLista> dono_da_lista(lista);

  Recebido recebido;
  char erro[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Timeouts in libcurl otherwise use signals, which are unsafe in a program with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(prazo_.count()));
  // Both always set, an empty proxy included, so that libcurl never looks at the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, proxy_.sem_proxy.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl reads the body from corpo without copying it; corpo outlives curl_easy_perform because
  // both live in this call. The explicit size sends bodies containing NUL bytes whole.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recebido);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);

  CURLcode resultado = curl_easy_perform(c);
  long status = 0;
  // The status stays 0 when no response line arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A write error caused by the size cap, after a status arrived, is a success with cortada set;
  // any other failure returns libcurl's detailed text, or its generic one if the buffer stayed
  // empty.
  if (resultado != CURLE_OK && !(resultado == CURLE_WRITE_ERROR && recebido.cortada && status != 0)) {
    return std::unexpected(erro[0] != '\0' ? std::string(erro) : std::string(curl_easy_strerror(resultado)));
  }
  return RespostaHttp{.status = status, .corpo = std::move(recebido.corpo), .cortada = recebido.cortada};
}

// Percent-encodes byte by byte, keeping only RFC 3986 unreserved characters: "a b/é" becomes
// "a%20b%2F%C3%A9".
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
      saida += kHex[c >> 4];
      saida += kHex[c & 0xF];
    }
  }
  return saida;
}

}  // namespace cvl::relato
