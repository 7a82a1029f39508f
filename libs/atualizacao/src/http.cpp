/*
 * Downloads one HTTPS resource with libcurl and streams its body to the caller's callback. baixar
 * refuses a non-HTTPS URL and sets up a fresh handle that keeps HTTPS on redirects, verifies peer
 * and host, and caps size and stalls. Each body piece goes through ao_receber, which counts it
 * against the limit and passes it on. Afterwards a failure recorded by ao_receber wins over curl's
 * code; otherwise status, size, protocol and other curl errors become texts naming pedido.o_que.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

namespace cvl::atualizacao {
namespace {

// curl_global_init is not thread-safe, so call_once runs it a single time even when downloads
// start on several threads.
void iniciar_curl() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by baixar and ao_receber through CURLOPT_WRITEDATA. Its pointers refer to baixar's
// arguments and are used only during curl_easy_perform.
struct Recepcao {
  const PedidoHttps* pedido;
  const std::function<Tentativa<void>(std::span<const std::uint8_t>)>* receber;
  std::uint64_t recebidos = 0;
  std::optional<Falha> falha_propria;
};

// libcurl passes a size of 1 to write callbacks, so n is the byte count. Returning
// CURL_WRITEFUNC_ERROR aborts the transfer, and the reason is kept in falha_propria. The count
// grows before the check: with a limit of 100, a 60-byte piece after 50 bytes fails without
// reaching receber.
size_t ao_receber(char* dados, size_t, size_t n, void* contexto) {
  auto* r = static_cast<Recepcao*>(contexto);
  r->recebidos += n;
  if (r->recebidos > r->pedido->limite) {
    r->falha_propria =
        Falha{fmt::format("{} passa do limite de {} bytes", r->pedido->o_que, r->pedido->limite)};
    return CURL_WRITEFUNC_ERROR;
  }
  auto recebido = (*r->receber)(std::span(reinterpret_cast<const std::uint8_t*>(dados), n));
  if (!recebido) {
    r->falha_propria = std::move(recebido).error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

bool usa_https(std::string_view url) {
  constexpr std::string_view kEsquema = "https://";
  return url.size() > kEsquema.size() &&
         std::equal(kEsquema.begin(), kEsquema.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

Tentativa<void> baixar(const PedidoHttps& pedido,
                       const std::function<Tentativa<void>(std::span<const std::uint8_t>)>& receber) {
  if (!usa_https(pedido.url)) {
    return falha(fmt::format("{} so e baixado por HTTPS: {}", pedido.o_que, pedido.url));
  }
  iniciar_curl();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return falha("nao foi possivel preparar o download");
  Recepcao recepcao{.pedido = &pedido, .receber = &receber, .recebidos = 0, .falha_propria = std::nullopt};
  char erro[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, pedido.url.c_str());
  // Limits both the first request and every redirect to HTTPS. A redirect to another protocol then
  // ends in CURLE_UNSUPPORTED_PROTOCOL, which gets its own text below.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its timeouts, which matters when downloads run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pedido.ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, pedido.ca.c_str());
  // Lets curl refuse early when the server announces a larger size. Bodies with no announced size
  // are still stopped by ao_receber's count.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(pedido.limite));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls below 1 byte a second for a minute is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Corvalen-atualizador");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ao_receber);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &recepcao);
  // The status decides before any byte of an error page is taken for the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A limit or receber failure is reported first, since curl only sees it as a write error.
  if (recepcao.falha_propria) return std::unexpected(*recepcao.falha_propria);
  // A status outside 2xx also fails when curl itself reported success, for example a 304.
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
    return falha(
        fmt::format("falha ao baixar {}: {}", pedido.o_que, erro[0] != '\0' ? erro : curl_easy_strerror(rc)));
  }
  return {};
}

}  // namespace cvl::atualizacao
