// The program's one HTTP client, over libcurl (set up once per process): a POST for the report sender and a
// bounded HTTPS-only download for the updater. No failure text carries any part of an answer's body: an
// answer is named by its status, a transport failure by libcurl's own text.
//
// The POST: a JSON body, an overall time-out of 20 s per call, every status handed back as an answer (the
// caller reads 4xx and 5xx itself), and the proxy chosen once from the environment when the client is made
// and set explicitly on every request, with its bypass list, so that libcurl never reads the environment
// itself. Only http and https are spoken, and redirects are not followed. A client may be used from one
// thread at a time.
//
// The download: HTTPS only for the first request and every redirect, a size cap, the body handed over piece
// by piece, and the failures as `update_failed` with the updater's texts. Any thread; each call has its own
// handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"

namespace cvl::rede {

// The POST of the report sender.

struct EscolhaDeProxy {
  // The proxy address; empty for direct connections.
  std::string proxy;
  // The destinations that bypass it, comma-separated as libcurl reads them.
  std::string sem_proxy;

  friend bool operator==(const EscolhaDeProxy&, const EscolhaDeProxy&) = default;
};

// A variable of the environment as raw bytes, none when unset.
using LerVariavel = std::function<std::optional<std::string>(const char* nome)>;

// The proxy: the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy that is
// set, valid UTF-8 and a proxy address ("[scheme://][user[:password]@]host[:port][/]", the scheme one of
// http, https, socks4, socks4a, socks5, socks5h); the bypass list: NO_PROXY, or no_proxy when NO_PROXY is
// unset or not valid UTF-8, split at ",".
EscolhaDeProxy escolher_proxy(const LerVariavel& ler);
// `escolher_proxy` over the process's environment.
EscolhaDeProxy proxy_do_ambiente();

// Replies larger than this are cut; a cut reply is flagged.
inline constexpr std::size_t kMaximoDaResposta = std::size_t{1} << 20;

struct RespostaHttp {
  long status = 0;
  std::string corpo;
  // The body was longer than kMaximoDaResposta; `corpo` holds its start.
  bool cortada = false;
};

class ClienteHttp {
 public:
  explicit ClienteHttp(EscolhaDeProxy proxy, std::chrono::milliseconds prazo = std::chrono::seconds(20));

  // POSTs `corpo` with the given header lines ("Name: value"). A transport failure (no connection, name
  // lookup, TLS, time-out and the like) is `permission_denied` with libcurl's text as "message".
  Resultado<RespostaHttp> postar(const std::string& url, const std::vector<std::string>& cabecalhos,
                                 const std::string& corpo) const;

  const EscolhaDeProxy& proxy() const { return proxy_; }

 private:
  EscolhaDeProxy proxy_;
  std::chrono::milliseconds prazo_;
};

// `texto` with every byte but the unreserved ones (letters, digits, "-._~") written as %XX.
std::string codificar_para_url(std::string_view texto);

// The download of the updater.

struct PedidoHttps {
  std::string url;
  std::string ca;          // a CA bundle file to trust instead of the system's; empty for the system's
  std::uint64_t limite;    // bytes; a body that passes it fails
  std::string_view o_que;  // "o manifesto", "o pacote": names the download in failure texts
};

// Hands the body to `receber` piece by piece; a failure of `receber` stops the download and is its answer.
// Every other failure is `update_failed` with its text as "message": a URL or a redirect that is not HTTPS,
// a body past `limite`, an HTTP status outside 2xx (named by its number), or the transport's text.
Resultado<void> baixar(const PedidoHttps& pedido,
                       const std::function<Resultado<void>(std::span<const std::uint8_t>)>& receber);

// Whether `url` begins with the scheme "https://" (in any case).
bool usa_https(std::string_view url);

}  // namespace cvl::rede
