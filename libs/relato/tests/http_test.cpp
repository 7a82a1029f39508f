// The proxy choice as a table over a fake environment, then real requests through a fake proxy on loopback
// (a second fake store that logs the absolute targets a proxy receives).
#include "cvl/relato/http.hpp"

#include <gtest/gtest.h>

#include <map>

#include "cvl/teste/ambiente.hpp"
#include "loja_falsa.hpp"

namespace cvl::relato {
namespace {

using cvl::teste::LojaFalsa;

// Adapts the map into the environment reader that escolher_proxy takes. A missing key gives none,
// which is not the same as a key set to "": the "empty is passed over" case needs that difference.
EscolhaDeProxy escolher(const std::map<std::string, std::string>& ambiente) {
  return escolher_proxy([&](const char* nome) -> std::optional<std::string> {
    auto it = ambiente.find(nome);
    if (it == ambiente.end()) return std::nullopt;
    return it->second;
  });
}

// Each case pairs an environment with the expected {proxy, bypass list}. ALL_PROXY comes before
// HTTPS_PROXY and HTTP_PROXY, and upper case comes before lower case. A value is skipped for the
// next name when it is empty, does not parse, is not UTF-8, or uses a scheme like ftp. A lone
// value with a path or a port above 65535 leaves the choice empty. NO_PROXY items are trimmed,
// empty items are dropped, and the rest are joined again with commas.
TEST(EscolhaDeProxy, SegueAOrdemEPulaOQueNaoServe) {
  struct Caso {
    std::map<std::string, std::string> ambiente;
    EscolhaDeProxy esperada;
    const char* porque;
  };
  const Caso casos[] = {
      {{}, {}, "nothing set: direct"},
      {{{"HTTPS_PROXY", "http://p:3128"}}, {"http://p:3128", ""}, "only HTTPS_PROXY"},
      {{{"http_proxy", "p:8080"}, {"HTTP_PROXY", "q:8080"}}, {"q:8080", ""}, "upper case before lower case"},
      {{{"ALL_PROXY", "socks5h://s:1080"}, {"HTTPS_PROXY", "http://p:1"}},
       {"socks5h://s:1080", ""},
       "ALL_PROXY first"},
      {{{"ALL_PROXY", "::nao é endereço::"}, {"HTTP_PROXY", "http://p:1"}},
       {"http://p:1", ""},
       "one that does not parse"},
      {{{"ALL_PROXY", ""}, {"all_proxy", "http://a:1"}}, {"http://a:1", ""}, "empty is passed over"},
      {{{"ALL_PROXY", "http://\xff:1"}, {"https_proxy", "http://b:1"}},
       {"http://b:1", ""},
       "not valid UTF-8"},
      {{{"ALL_PROXY", "ftp://f:21"}, {"http_proxy", "c:3"}}, {"c:3", ""}, "a scheme no proxy speaks"},
      {{{"HTTPS_PROXY", "http://p:1/caminho"}}, {}, "a path is no proxy address"},
      {{{"HTTPS_PROXY", "http://p:99999"}}, {}, "a port beyond 65535"},
      {{{"HTTPS_PROXY", "http://u:s@p:1/"}}, {"http://u:s@p:1/", ""}, "credentials and a lone slash"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", " a.com, ,.b.org ,127.0.0.1"}},
       {"http://p:1", "a.com,.b.org,127.0.0.1"},
       "the bypass list, split at commas"},
      {{{"NO_PROXY", "a"}, {"no_proxy", "b"}}, {"", "a"}, "NO_PROXY before no_proxy"},
      {{{"NO_PROXY", "\xff"}, {"no_proxy", "b"}}, {"", "b"}, "no_proxy when NO_PROXY is not UTF-8"},
      {{{"no_proxy", "*"}}, {"", "*"}, "no_proxy alone"},
  };
  // The reason is streamed after the check so that a failing case names itself.
  for (const auto& c : casos)
    EXPECT_EQ(escolher(c.ambiente), c.esperada) << c.porque;
}

// The two clients read the environment at different moments. The test then changes the environment
// and shows that neither client looks at it again.
TEST(ClienteHttp, VaiPeloProxyEscolhidoEOAmbienteDepoisNaoMuda) {
  LojaFalsa loja;
  LojaFalsa proxy;
  cvl::teste::VariaveisDeAmbiente ambiente;
  // All eight names are cleared first, so the proxy variables of the machine running the test
  // cannot change either choice.
  for (const char* nome : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                           "NO_PROXY", "no_proxy"})
    ambiente.definir(nome, std::nullopt);
  ambiente.definir("HTTPS_PROXY", proxy.base());
  ClienteHttp pelo_proxy(proxy_do_ambiente());
  ambiente.definir("HTTPS_PROXY", std::nullopt);
  ClienteHttp direto(proxy_do_ambiente());
  // Set after the clients were made: neither may read it.
  ambiente.definir("http_proxy", "http://127.0.0.1:1");
  ambiente.definir("ALL_PROXY", "http://127.0.0.1:1");

  const std::string url = loja.base() + "/v1/accounts:signUp?key=x";
  // An error status such as 400 still counts as an answer here, so postar reports success.
  auto r1 = pelo_proxy.postar(url, {}, "{}");
  ASSERT_TRUE(r1) << r1.error();
  auto r2 = direto.postar(url, {}, "{}");
  ASSERT_TRUE(r2) << r2.error();
  auto pelo = proxy.pedidos();
  ASSERT_EQ(pelo.size(), 1u);
  // A request sent through a proxy carries the whole URL as its target. That absolute target is
  // how the proxy's log tells it apart from a direct request.
  EXPECT_TRUE(pelo[0].alvo_absoluto);
  EXPECT_EQ(pelo[0].alvo, url);
  // The fake proxy answers by itself and does not forward, so the store sees only the direct
  // client's request.
  ASSERT_EQ(loja.pedidos().size(), 1u) << "the direct client reached the store itself";
  EXPECT_FALSE(loja.pedidos()[0].alvo_absoluto);
  EXPECT_EQ(r1->status, 400) << "an error status is an answer";
}

TEST(ClienteHttp, ListaDeExcecoesEvitaOProxy) {
  LojaFalsa loja;
  LojaFalsa proxy;
  // The store's host matches an entry of sem_proxy, so the request skips the configured proxy and
  // goes straight to the store.
  ClienteHttp cliente(EscolhaDeProxy{.proxy = proxy.base(), .sem_proxy = "exemplo.org,127.0.0.1"});
  ASSERT_TRUE(cliente.postar(loja.base() + "/x", {}, "{}"));
  EXPECT_EQ(proxy.pedidos().size(), 0u);
  EXPECT_EQ(loja.pedidos().size(), 1u);
}

TEST(ClienteHttp, SoHttpEHttps) {
  ClienteHttp cliente(EscolhaDeProxy{});
  // Only http and https are accepted, so a file URL fails even with no proxy in play.
  auto r = cliente.postar("file:///etc/passwd", {}, "");
  EXPECT_FALSE(r);
}

TEST(ClienteHttp, CodificaParaUrl) {
  // Letters, digits and -._~ pass unchanged. Every other byte, including / and %, becomes %XX in
  // upper-case hex, so the two-byte UTF-8 é gives two escapes.
  EXPECT_EQ(codificar_para_url("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(codificar_para_url("a b/&?=#%\xc3\xa9"), "a%20b%2F%26%3F%3D%23%25%C3%A9");
}

}  // namespace
}  // namespace cvl::relato
