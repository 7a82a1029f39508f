// The proxy choice as a table over a fake environment, then real requests through a fake proxy on loopback
// (a second fake store that logs the absolute targets a proxy receives), then the bounds of both uses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "cvl/core/processo.hpp"
#include "cvl/rede/rede.hpp"
#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/pasta_temporaria.hpp"
#include "loja_falsa.hpp"

namespace cvl::rede {
namespace {

using cvl::teste::LojaFalsa;

// Adapts a map to the variable reader that `escolher_proxy` takes. A missing key gives
// `std::nullopt`, meaning unset. A key mapped to "" is a variable that is set but empty, which is
// a separate case in the table below.
EscolhaDeProxy escolher(const std::map<std::string, std::string>& ambiente) {
  return escolher_proxy([&](const char* nome) -> std::optional<std::string> {
    auto it = ambiente.find(nome);
    if (it == ambiente.end()) return std::nullopt;
    return it->second;
  });
}

// Each case pairs an environment with the expected choice. Its `porque` text is streamed into the
// failure message, so a failing row names itself.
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
  // `EXPECT_EQ` rather than `ASSERT_EQ`, so every row is checked even after one fails.
  for (const auto& c : casos)
    EXPECT_EQ(escolher(c.ambiente), c.esperada) << c.porque;
}

TEST(ClienteHttp, VaiPeloProxyEscolhidoEOAmbienteDepoisNaoMuda) {
  LojaFalsa loja;
  LojaFalsa proxy;
  cvl::teste::VariaveisDeAmbiente ambiente;
  // Clears all eight variables the choice reads, so nothing from the machine's own environment
  // leaks into either client.
  for (const char* nome : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                           "NO_PROXY", "no_proxy"})
    ambiente.definir(nome, std::nullopt);
  // The proxy is read from the environment only here, at construction.
  ambiente.definir("HTTPS_PROXY", proxy.base());
  ClienteHttp pelo_proxy(proxy_do_ambiente());
  // Unset again before the second client is made, so `direto` gets an empty choice.
  ambiente.definir("HTTPS_PROXY", std::nullopt);
  ClienteHttp direto(proxy_do_ambiente());
  // Set after the clients were made: neither may read it.
  ambiente.definir("http_proxy", "http://127.0.0.1:1");
  // If either client read these at request time, its request would go to port 1 instead of a fake
  // server, and the assertions below would fail.
  ambiente.definir("ALL_PROXY", "http://127.0.0.1:1");

  const std::string url = loja.base() + "/v1/accounts:signUp?key=x";
  auto r1 = pelo_proxy.postar(url, {}, "{}");
  ASSERT_TRUE(r1) << r1.error().mensagem();
  auto r2 = direto.postar(url, {}, "{}");
  ASSERT_TRUE(r2) << r2.error().mensagem();
  auto pelo = proxy.pedidos();
  ASSERT_EQ(pelo.size(), 1u);
  // A request through a proxy carries the full URL as its target, which the fake proxy logs as
  // absolute.
  EXPECT_TRUE(pelo[0].alvo_absoluto);
  EXPECT_EQ(pelo[0].alvo, url);
  // The direct request reaches the store with an ordinary path-only target.
  ASSERT_EQ(loja.pedidos().size(), 1u) << "the direct client reached the store itself";
  EXPECT_FALSE(loja.pedidos()[0].alvo_absoluto);
  // The request still yields a value although its status is 400; only transport failures are
  // errors.
  EXPECT_EQ(r1->status, 400) << "an error status is an answer";
}

TEST(ClienteHttp, ListaDeExcecoesEvitaOProxy) {
  LojaFalsa loja;
  LojaFalsa proxy;
  ClienteHttp cliente(EscolhaDeProxy{.proxy = proxy.base(), .sem_proxy = "exemplo.org,127.0.0.1"});
  ASSERT_TRUE(cliente.postar(loja.base() + "/x", {}, "{}"));
  EXPECT_EQ(proxy.pedidos().size(), 0u);
  EXPECT_EQ(loja.pedidos().size(), 1u);
}

TEST(ClienteHttp, SoHttpEHttps) {
  ClienteHttp cliente(EscolhaDeProxy{});
  // A scheme other than http or https is refused as an error, not returned as an answer.
  auto r = cliente.postar("file:///etc/passwd", {}, "");
  EXPECT_FALSE(r);
}

// Unreserved bytes pass through. Everything else becomes uppercase %XX per byte: a space gives
// %20, "/" gives %2F, and "é" is two UTF-8 bytes, giving %C3%A9.
TEST(ClienteHttp, CodificaParaUrl) {
  EXPECT_EQ(codificar_para_url("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(codificar_para_url("a b/&?=#%\xc3\xa9"), "a%20b%2F%26%3F%3D%23%25%C3%A9");
}

TEST(ClienteHttp, UmaRespostaGrandeECortadaENenhumaFalhaCitaOCorpo) {
  LojaFalsa loja;
  ClienteHttp cliente(EscolhaDeProxy{});
  // The store answers the sign-up route with a body 10 bytes over the cap. The call still
  // succeeds, the body is cut to exactly the cap, and the answer is flagged as cut.
  loja.roteirizar(teste::Rota::cadastro, 200, std::string(kMaximoDaResposta + 10, 'x'));
  auto grande = cliente.postar(loja.base() + "/v1/accounts:signUp?key=chave-de-teste", {}, "{}");
  ASSERT_TRUE(grande) << grande.error().mensagem();
  EXPECT_TRUE(grande->cortada);
  EXPECT_EQ(grande->corpo.size(), kMaximoDaResposta);

  // A transport failure is libcurl's text alone.
  auto recusada = cliente.postar("http://127.0.0.1:1/x", {}, "segredo-do-corpo");
  ASSERT_FALSE(recusada);
  EXPECT_EQ(recusada.error().code, CodigoDeErro::permission_denied);
  EXPECT_FALSE(recusada.error().mensagem().empty());
  EXPECT_EQ(recusada.error().mensagem().find("segredo"), std::string::npos);
}

TEST(Baixar, SoPorHttpsENadaSaiParaOutroEsquema) {
  LojaFalsa loja;
  // The four addresses: the store's plain-http base, a file URL, an ftp URL, and an https URL with
  // no host. Each must fail with the same `update_failed` text.
  for (const std::string& url : {loja.base() + "/manifesto.json", std::string("file:///etc/passwd"),
                                 std::string("ftp://127.0.0.1/x"), std::string("https://")}) {
    bool recebeu = false;
    // The receiver records whether any bytes reached it; a refused address must deliver none.
    auto r = baixar(PedidoHttps{.url = url, .ca = "", .limite = 1024, .o_que = "o manifesto"},
                    [&](std::span<const std::uint8_t>) -> Resultado<void> {
                      recebeu = true;
                      return {};
                    });
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().code, CodigoDeErro::update_failed);
    EXPECT_EQ(r.error().mensagem(), "o manifesto so e baixado por HTTPS: " + url);
    EXPECT_FALSE(recebeu);
  }
  // The store logs nothing, so even the reachable http address is refused before any connection.
  EXPECT_TRUE(loja.pedidos().empty()) << "a refused address is never asked";
  // The scheme check ignores case but needs both slashes.
  EXPECT_TRUE(usa_https("HTTPS://exemplo.org/x"));
  EXPECT_FALSE(usa_https("https:/exemplo.org"));
}

// The real TLS server of the openssl tool (`s_server -WWW`, which serves the files of its folder), with a
// fresh self-signed certificate for 127.0.0.1: the download's bounds over real HTTPS.
class ServidorHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, on a machine without the tool.
    if (!localizar_programa("openssl")) GTEST_SKIP() << "openssl is not installed";
    auto certificado =
        rodar_processo("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                   (pasta_ / "chave.pem").string(), "-out", ca(), "-days", "1", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(certificado && certificado->termino.sucesso());
    // A port the system gives now; nothing else of this test takes one in between.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    // `endereco` is zeroed, so the port is 0 and the system picks one. `getsockname` then reads
    // that port back, and the socket is closed so `s_server` can bind it.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
    porta_ = ntohs(endereco.sin_port);
    ::close(s);
    // Started in `pasta_`, so `s_server -WWW` serves each request path from the files of that
    // folder.
    auto servidor =
        Processo::iniciar("openssl",
                          {"s_server", "-WWW", "-quiet", "-accept", "127.0.0.1:" + std::to_string(porta_),
                           "-cert", ca(), "-key", (pasta_ / "chave.pem").string()},
                          OpcoesDeInicio{.pasta = pasta_.caminho().string()});
    ASSERT_TRUE(servidor);
    servidor_.emplace(std::move(*servidor));
    // Listening once a connection is taken; a loaded machine may take its time.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 50 ms until a connect succeeds, giving up after 60 s. `endereco` still holds the
    // port read back above.
    for (;;) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool ligou = ::connect(c, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0;
      ::close(c);
      if (ligou) break;
      ASSERT_LT(std::chrono::steady_clock::now(), limite) << "s_server did not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    // Stops the server if `SetUp` got that far. The outcome of stopping is ignored.
    if (servidor_) (void)servidor_->terminar();
  }

  std::string ca() const { return (pasta_ / "ca.pem").string(); }
  std::string url(std::string_view nome) const {
    return "https://127.0.0.1:" + std::to_string(porta_) + "/" + std::string(nome);
  }
  // Appends each delivered chunk to `destino`, so the caller can compare the whole body
  // afterwards.
  Resultado<void> baixar_em(std::string& destino, std::string_view nome, std::uint64_t limite,
                            std::string ca) {
    return baixar(PedidoHttps{.url = url(nome), .ca = std::move(ca), .limite = limite, .o_que = "o pacote"},
                  [&](std::span<const std::uint8_t> bytes) -> Resultado<void> {
                    destino.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return {};
                  });
  }

  teste::PastaTemporaria pasta_{"cvl-rede"};
  std::uint16_t porta_ = 0;
  std::optional<Processo> servidor_;
};

TEST_F(ServidorHttps, BaixaDentroDoLimiteEPassarDeleFalhaSemCitarOCorpo) {
  // 14 + 300 = 314 bytes; the text "secreto" is what the failure texts must never contain.
  const std::string conteudo = "corpo-secreto " + std::string(300, 'x');
  std::ofstream(pasta_ / "pacote") << conteudo;

  std::string recebido;
  // A limit equal to the file's size succeeds, so the limit is inclusive.
  auto inteiro = baixar_em(recebido, "pacote", conteudo.size(), ca());
  ASSERT_TRUE(inteiro) << inteiro.error().mensagem();
  EXPECT_EQ(recebido, conteudo);

  recebido.clear();
  // A limit of 100 fails with a fixed text, and at most 100 bytes reach the receiver.
  auto grande = baixar_em(recebido, "pacote", 100, ca());
  ASSERT_FALSE(grande);
  EXPECT_EQ(grande.error().code, CodigoDeErro::update_failed);
  EXPECT_EQ(grande.error().mensagem(), "o pacote passa do limite de 100 bytes");
  EXPECT_LE(recebido.size(), 100u) << "nothing past the limit is handed over";

  // A failure of the receiver stops the download and is its answer.
  auto recusado =
      baixar(PedidoHttps{.url = url("pacote"), .ca = ca(), .limite = 1 << 20, .o_que = "o pacote"},
             [](std::span<const std::uint8_t>) -> Resultado<void> {
               // The receiver's own error stops the download and comes back unchanged as the
               // result.
               return std::unexpected(novo_erro(CodigoDeErro::update_failed, "recusado aqui"));
             });
  ASSERT_FALSE(recusado);
  EXPECT_EQ(recusado.error().mensagem(), "recusado aqui");

  // With the system's authorities the self-signed server is not trusted: the transport's text, nothing of
  // the body.
  recebido.clear();
  // An empty authority file means the system's authorities, which do not trust this certificate.
  // The failure text is the transport's, with a fixed prefix, and no bytes reach the receiver.
  auto sem_ca = baixar_em(recebido, "pacote", 1 << 20, "");
  ASSERT_FALSE(sem_ca);
  EXPECT_TRUE(sem_ca.error().mensagem().starts_with("falha ao baixar o pacote: "))
      << sem_ca.error().mensagem();
  EXPECT_EQ(sem_ca.error().mensagem().find("secreto"), std::string::npos);
  EXPECT_TRUE(recebido.empty());
}

}  // namespace
}  // namespace cvl::rede
