// The blocking HTTP client of the report sender, over libcurl: POST with a JSON body, an overall time-out
// of 20 s per call, every status handed back as an answer (the caller reads 4xx and 5xx itself), and the
// proxy chosen once from the environment when the client is made and set explicitly on every request, with
// its bypass list, so that libcurl never reads the environment itself. Only http and https are spoken, and
// redirects are not followed. A client may be used from one thread at a time.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvl::relato {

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

  // POSTs `corpo` with the given header lines ("Name: value"). The transport's failure text otherwise (no
  // connection, name lookup, TLS, time-out and the like).
  std::expected<RespostaHttp, std::string> postar(const std::string& url,
                                                  const std::vector<std::string>& cabecalhos,
                                                  const std::string& corpo) const;

  const EscolhaDeProxy& proxy() const { return proxy_; }

 private:
  EscolhaDeProxy proxy_;
  std::chrono::milliseconds prazo_;
};

// `texto` with every byte but the unreserved ones (letters, digits, "-._~") written as %XX.
std::string codificar_para_url(std::string_view texto);

}  // namespace cvl::relato
