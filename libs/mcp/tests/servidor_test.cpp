#include "cvl/mcp/servidor.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "agente_falso.hpp"
#include "cvl/core/prazo.hpp"
#include "cvl/core/versao_do_programa.hpp"

namespace cvl::mcp {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDoisMiB = std::size_t{2} * 1024 * 1024;

// A plain socket client: sends bytes as given and reads until the server closes.
class Cliente {
 public:
  explicit Cliente(std::uint16_t porta) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(porta);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~Cliente() { ::close(fd_); }

  // False when the server stopped taking bytes (a reset or a closed connection).
  bool enviar(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Bytes up to and including the first `fim`.
  std::string ler_ate(std::string_view fim) {
    std::string lido;
    char c;
    while (!lido.ends_with(fim) && ::recv(fd_, &c, 1, 0) == 1)
      lido.push_back(c);
    return lido;
  }

  // One answer, by its content-length.
  std::string ler_resposta() {
    std::string r = ler_ate("\r\n\r\n");
    const auto campo = r.find("content-length: ");
    if (campo == std::string::npos) return r;
    const std::size_t tamanho = std::stoul(r.substr(campo + 16));
    std::string corpo(tamanho, '\0');
    std::size_t lido = 0;
    while (lido < tamanho) {
      const ssize_t n = ::recv(fd_, corpo.data() + lido, tamanho - lido, 0);
      if (n <= 0) break;
      lido += static_cast<std::size_t>(n);
    }
    return r + corpo.substr(0, lido);
  }

  // Everything until the server's end of stream; a reset is a test failure.
  std::string ler_tudo() {
    std::string tudo;
    char bloco[8192];
    for (;;) {
      const ssize_t n = ::recv(fd_, bloco, sizeof bloco, 0);
      if (n < 0) {
        ADD_FAILURE() << "recv failed: errno " << errno << " after " << tudo.size() << " bytes";
        break;
      }
      if (n == 0) break;
      tudo.append(bloco, static_cast<std::size_t>(n));
    }
    return tudo;
  }

 private:
  int fd_;
};

class Servidor : public ::testing::Test {
 protected:
  void SetUp() override {
    agente = std::make_shared<teste::AgenteFalso>();
    auto l = iniciar_servidor_mcp(agente);
    ASSERT_TRUE(l) << l.error().message();
    ligacao = *l;
    host = "127.0.0.1:" + std::to_string(ligacao.endereco.porta);
  }

  std::string trocar(std::string_view pedido) {
    Cliente cliente(ligacao.endereco.porta);
    cliente.enviar(pedido);
    return cliente.ler_tudo();
  }

  // A POST to `alvo` with the given extra header lines (each ending in "\r\n") and body.
  std::string post(std::string_view extra, std::string_view corpo, std::string_view alvo = "/mcp") {
    return std::string("POST ") + std::string(alvo) + " HTTP/1.1\r\nHost: " + host + "\r\n" +
           std::string(extra) + "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" +
           std::string(corpo);
  }

  std::string autorizacao() const { return "Authorization: Bearer " + ligacao.token + "\r\n"; }

  std::shared_ptr<teste::AgenteFalso> agente;
  Ligacao ligacao;
  std::string host;
};

std::string resposta(std::string_view inicio, std::string_view tipo, std::string_view corpo) {
  std::string r = std::string("HTTP/1.1 ") + std::string(inicio) + "\r\n";
  if (!tipo.empty()) r += "content-type: " + std::string(tipo) + "\r\n";
  return r + "content-length: " + std::to_string(corpo.size()) + "\r\nconnection: close\r\n\r\n" +
         std::string(corpo);
}

const std::string kVazio202 = resposta("202 Accepted", "", "");
const std::string k401 = resposta("401 Unauthorized", "application/json", "null");
// A body that is not one JSON-RPC object: the error -32600, not a silence the client would wait out.
const std::string k400Invalido =
    resposta("400 Bad Request", "application/json",
             R"({"error":{"code":-32600,"message":"invalid request: the body must be one JSON-RPC object"},)"
             R"("id":null,"jsonrpc":"2.0"})");
const std::string k415 = resposta("415 Unsupported Media Type", "text/plain; charset=utf-8",
                                  "Expected request with `Content-Type: application/json`");

TEST_F(Servidor, TheLinkIsAFreshV4TokenOnLoopback) {
  EXPECT_TRUE(std::regex_match(
      ligacao.token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(ligacao.endereco.ip, "127.0.0.1");
  EXPECT_NE(ligacao.endereco.porta, 0);
  EXPECT_EQ(url_do_servidor(ligacao), "http://127.0.0.1:" + std::to_string(ligacao.endereco.porta) + "/mcp");
  auto outra = iniciar_servidor_mcp(agente);
  ASSERT_TRUE(outra);
  EXPECT_NE(outra->token, ligacao.token);
  EXPECT_NE(outra->endereco.porta, ligacao.endereco.porta);
}

TEST(ConfiguracaoDoCliente, SortedCompactAndUnescapedSlashes) {
  EXPECT_EQ(
      configuracao_do_cliente_mcp("http://127.0.0.1:4321/mcp", "0f1e2d3c-0000-4000-8000-00000000a\"b"),
      R"({"mcpServers":{"corvalen":{"headers":{"Authorization":"Bearer 0f1e2d3c-0000-4000-8000-00000000a\"b"},)"
      R"("type":"http","url":"http://127.0.0.1:4321/mcp"}}})");
}

TEST_F(Servidor, EveryRowOfTheContractInOrder) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string bom = autorizacao();
  struct Caso {
    const char* nome;
    std::string pedido;
    std::string esperado;
  };
  const Caso casos[] = {
      {"trailing slash", post(json + bom, "{}", "/mcp/"), resposta("404 Not Found", "", "")},
      {"other path", post(json + bom, "{}", "/"), resposta("404 Not Found", "", "")},
      {"GET", "GET /mcp HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nallow: POST\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"lower-case post", "post /mcp HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nallow: POST\r\ncontent-length: 0\r\nconnection: close\r\n\r\n"},
      {"no content type", post(bom, "{}"), k415},
      {"text/json", post("Content-Type: text/json\r\n" + bom, "{}"), k415},
      {"wrong token and text/plain", post("Content-Type: text/plain\r\nAuthorization: Bearer x\r\n", "{}"),
       k415},
      {"not a media type", post("Content-Type: application/\r\n" + bom, "{}"), k415},
      {"bad parameter", post("Content-Type: application/json; charset\r\n" + bom, "{}"), k415},
      {"json with charset", post("Content-Type: application/json; charset=utf-8\r\n" + bom, "{}"), kVazio202},
      {"quoted parameter", post("Content-Type: Application/JSON;charset=\"utf-8\"\r\n" + bom, "{}"),
       kVazio202},
      {"suffix +json", post("Content-Type: application/vnd.example+json\r\n" + bom, "{}"), kVazio202},
      {"query string", post(json + bom, "{}", "/mcp?x=1"), kVazio202},
      {"syntax error with a wrong token", post(json + "Authorization: Bearer x\r\n", "{\"a\" 1}"),
       resposta(
           "400 Bad Request", "text/plain; charset=utf-8",
           "Failed to parse the request body as JSON: parse error at line 1, column 6: syntax error while "
           "parsing object separator - unexpected number literal; expected ':'")},
      {"empty object and a line break", post(json + bom, "{}\n"), kVazio202},
      {"empty object, a space and a letter", post(json + bom, "{} a"), ""},
      {"empty body", post(json + bom, ""), ""},
      {"not UTF-8", post(json + bom, "\"\xff\""), ""},
      {"byte order mark", post(json + bom, "\xEF\xBB\xBF{}"), ""},
      {"number too large for a double", post(json + bom, R"({"id":1e400,"method":"initialize"})"), ""},
      {"no authorization", post(json, "{}"), k401},
      {"lower-case bearer", post(json + "Authorization: bearer " + ligacao.token + "\r\n", "{}"), k401},
      {"two spaces", post(json + "Authorization: Bearer  " + ligacao.token + "\r\n", "{}"), k401},
      {"one trailing space", post(json + "Authorization: Bearer " + ligacao.token + " \r\n", "{}"), k401},
      {"byte above 0x7E", post(json + "Authorization: Bearer " + ligacao.token + "\xC3\xA9\r\n", "{}"), k401},
      {"token cut short", post(json + "Authorization: Bearer " + ligacao.token.substr(1) + "\r\n", "{}"),
       k401},
      {"header name in any case", post(json + "aUTHORIZATION: Bearer " + ligacao.token + "\r\n", "{}"),
       kVazio202},
      {"the first authorization counts",
       post(json + "Authorization: Bearer x\r\nAuthorization: Bearer " + ligacao.token + "\r\n", "{}"), k401},
      {"folded authorization", post(json + "Authorization: Bearer\r\n " + ligacao.token + "\r\n", "{}"),
       k401},
      {"null", post(json + bom, "null"), k400Invalido},
      {"empty array", post(json + bom, "[]"), k400Invalido},
      {"batch", post(json + bom, R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])"), k400Invalido},
      {"batch of a notification", post(json + bom, R"([{"jsonrpc":"2.0","method":"x"}])"), k400Invalido},
      {"string", post(json + bom, R"("tools/list")"), k400Invalido},
      {"number", post(json + bom, "7"), k400Invalido},
      {"boolean", post(json + bom, "true"), k400Invalido},
      {"a batch with a wrong token", post(json + "Authorization: Bearer x\r\n", "[]"), k401},
      {"notification", post(json + bom, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
       kVazio202},
      {"unknown method", post(json + bom, R"({"jsonrpc":"2.0","id":"a","method":"resources/list"})"),
       resposta("200 OK", "application/json",
                R"({"error":{"code":-32601,"message":"method not found"},"id":"a","jsonrpc":"2.0"})")},
      {"a version we speak", post(json + bom + "MCP-Protocol-Version: 2025-06-18\r\n", "{}"), kVazio202},
      {"the version before", post(json + bom + "MCP-Protocol-Version: 2025-03-26\r\n", "{}"), kVazio202},
      {"the version after", post(json + bom + "mcp-protocol-version: 2025-11-25 \r\n", "{}"), kVazio202},
      {"an unknown version", post(json + bom + "MCP-Protocol-Version: x\r\n", "{}"),
       resposta("400 Bad Request", "text/plain; charset=utf-8",
                "Bad Request: unsupported MCP-Protocol-Version: x (supported: 2025-06-18, 2025-03-26, "
                "2025-11-25)")},
      {"an old version",
       post(json + bom + "MCP-Protocol-Version: 1999-01-01\r\n", R"({"id":1,"method":"ping"})"),
       resposta("400 Bad Request", "text/plain; charset=utf-8",
                "Bad Request: unsupported MCP-Protocol-Version: 1999-01-01 (supported: 2025-06-18, "
                "2025-03-26, 2025-11-25)")},
      {"an unknown version with a wrong token",
       post(json + "Authorization: Bearer x\r\nMCP-Protocol-Version: x\r\n", "{}"), k401},
      {"ping", post(json + bom, R"({"jsonrpc":"2.0","id":"a","method":"ping"})"),
       resposta("200 OK", "application/json", R"({"id":"a","jsonrpc":"2.0","result":{}})")},
      {"failing tool", post(json + bom, R"({"id":1,"method":"tools/call","params":{"name":"x"}})"),
       resposta(
           "200 OK", "application/json",
           R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"cvl:error.invalid_argument","type":"text"}],"isError":true}})")},
      {"foreign host",
       "POST /mcp HTTP/1.1\r\nHost: evil.example:80\r\n" + json + bom + "Content-Length: 2\r\n\r\n{}",
       resposta("403 Forbidden", "", "")},
      {"no host", "POST /mcp HTTP/1.1\r\n" + json + bom + "Content-Length: 2\r\n\r\n{}",
       resposta("403 Forbidden", "", "")},
      {"foreign origin", post(json + bom + "Origin: http://evil.example\r\n", "{}"),
       resposta("403 Forbidden", "", "")},
      {"foreign origin on a wrong path", post("Origin: null\r\n", "{}", "/x"),
       resposta("403 Forbidden", "", "")},
      {"own origin",
       post(json + bom + "Origin: http://localhost:" + std::to_string(ligacao.endereco.porta) + "\r\n", "{}"),
       kVazio202},
      {"localhost host",
       "POST /mcp HTTP/1.1\r\nHost: localhost:" + std::to_string(ligacao.endereco.porta) + "\r\n" + json +
           bom + "Content-Length: 2\r\n\r\n{}",
       kVazio202},
      {"host name in capitals",
       "POST /mcp HTTP/1.1\r\nHost: LocalHost:" + std::to_string(ligacao.endereco.porta) + "\r\n" + json +
           bom + "Content-Length: 2\r\n\r\n{}",
       kVazio202},
      {"chunked body",
       "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + json + bom +
           "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n1\r\n}\r\n0\r\n\r\n",
       kVazio202},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string r = trocar(c.pedido);
    if (c.esperado.empty()) {
      EXPECT_THAT(r, ::testing::StartsWith(
                         "HTTP/1.1 400 Bad Request\r\ncontent-type: text/plain; charset=utf-8\r\n"));
      EXPECT_THAT(r, ::testing::HasSubstr("\r\n\r\nFailed to parse the request body as JSON: "));
    } else {
      EXPECT_EQ(r, c.esperado);
    }
  }
  EXPECT_TRUE(agente->instrucoes.empty());
}

TEST_F(Servidor, NestingIsRefusedPast127Levels) {
  const std::string json = "Content-Type: application/json\r\n" + autorizacao();
  EXPECT_EQ(trocar(post(json, "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}")), kVazio202);
  const std::string r = trocar(post(json, "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}"));
  EXPECT_THAT(r, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_THAT(r, ::testing::HasSubstr("nesting deeper than 127 levels"));
  // Brackets inside texts are not nesting.
  EXPECT_EQ(trocar(post(json, "{\"a\":\"" + std::string(200, '[') + "\\\"\"}")), kVazio202);
}

TEST_F(Servidor, TheBodyLimitIsTwoMebibytes) {
  const std::string json = "Content-Type: application/json\r\n" + autorizacao();
  const std::string exato = "{}" + std::string(kDoisMiB - 2, ' ');
  EXPECT_EQ(trocar(post(json, exato)), kVazio202);

  const std::string k413 = resposta("413 Payload Too Large", "text/plain; charset=utf-8",
                                    "Failed to buffer the request body: length limit exceeded");
  // Declared too long: refused from the header, and the body the client still sends is read and dropped so
  // the answer arrives whole.
  Cliente declarado(ligacao.endereco.porta);
  EXPECT_TRUE(declarado.enviar(post(json, exato + " ")));
  EXPECT_EQ(declarado.ler_tudo(), k413);

  // Chunked: found too long while reading.
  std::string chunked =
      "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string pedaco(std::size_t{64} * 1024, ' ');
  for (std::size_t enviado = 0; enviado <= kDoisMiB; enviado += pedaco.size()) {
    chunked += "10000\r\n" + pedaco + "\r\n";
  }
  chunked += "0\r\n\r\n";
  Cliente em_pedacos(ligacao.endereco.porta);
  EXPECT_TRUE(em_pedacos.enviar(chunked));
  EXPECT_EQ(em_pedacos.ler_tudo(), k413);

  // A chunked body of exactly the limit is read.
  std::string justo =
      "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n";
  for (std::size_t enviado = 2; enviado < kDoisMiB; enviado += pedaco.size() - 2) {
    const std::size_t n = std::min(pedaco.size() - 2, kDoisMiB - enviado);
    char tamanho[16];
    std::snprintf(tamanho, sizeof tamanho, "%zx", n);
    justo += std::string(tamanho) + "\r\n" + std::string(n, ' ') + "\r\n";
  }
  justo += "0\r\n\r\n";
  EXPECT_EQ(trocar(justo), kVazio202);
}

TEST_F(Servidor, BytesSentPastTheRequestDoNotCostTheAnswer) {
  Cliente cliente(ligacao.endereco.porta);
  EXPECT_TRUE(cliente.enviar(post("Content-Type: application/json\r\n" + autorizacao(), "{}") + "\r\n" +
                             std::string(std::size_t{8} * 1024 * 1024, 'x')));
  EXPECT_EQ(cliente.ler_tudo(), kVazio202);
}

TEST_F(Servidor, ExpectContinueIsAnsweredBeforeTheBody) {
  Cliente cliente(ligacao.endereco.porta);
  const std::string corpo = R"({"id":1,"method":"initialize"})";
  cliente.enviar("POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n" +
                 autorizacao() + "Expect: 100-continue\r\nContent-Length: " + std::to_string(corpo.size()) +
                 "\r\n\r\n");
  EXPECT_EQ(cliente.ler_ate("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  cliente.enviar(corpo);
  const std::string r = cliente.ler_tudo();
  EXPECT_THAT(r, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(r, ::testing::EndsWith(R"("serverInfo":{"name":"corvalen","version":")" +
                                     std::string(kVersaoDoPrograma) + R"("}}})"));
}

TEST_F(Servidor, AToolRunsUnderTheToolsDeadlineAndIsStoppedWhenItsClientGoesAway) {
  agente->visiveis = {teste::banco_do_aparelho("emulator-5554", "com.app", "databases/a.db")};
  agente->esperar_parada = true;
  const auto esperar = [](const std::atomic<bool>& sinal) {
    const auto fim = std::chrono::steady_clock::now() + 20s;
    while (!sinal && std::chrono::steady_clock::now() < fim)
      std::this_thread::sleep_for(5ms);
    return sinal.load();
  };
  // Whether or not the client asked to keep its connection.
  for (const std::string conexao : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(conexao);
    agente->em_curso = false;
    agente->parada_vista = false;
    {
      Cliente cliente(ligacao.endereco.porta);
      cliente.enviar(post("Content-Type: application/json\r\n" + autorizacao() + conexao,
                          R"({"id":1,"method":"tools/call","params":{"name":"consultar","arguments":)"
                          R"({"banco":"com.app/databases/a.db","sql":"SELECT 1"}}})"));
      ASSERT_TRUE(esperar(agente->em_curso));
    }
    EXPECT_TRUE(esperar(agente->parada_vista));
    EXPECT_EQ(agente->duracao_vista, prazos().ferramentas.count());
  }
}

TEST_F(Servidor, MoreClientsThanSlotsAreAllServed) {
  const std::string pedido = post("Content-Type: application/json\r\n" + autorizacao(),
                                  R"({"id":1,"method":"tools/call","params":{"name":"listar_bancos"}})");
  std::vector<std::thread> clientes;
  std::vector<std::string> respostas(150);
  clientes.reserve(respostas.size());
  for (auto& r : respostas)
    clientes.emplace_back([&] { r = trocar(pedido); });
  for (auto& c : clientes)
    c.join();
  for (const auto& r : respostas)
    EXPECT_THAT(r, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

// A client that asks to keep its connection (as Node's fetch and so the official SDK client do) sends its
// requests on it one after another; each is checked as if it came alone, the bearer token too, and a refusal
// or a client that asks for close ends the connection.
TEST_F(Servidor, AKeptConnectionServesRequestAfterRequestEachCheckedAlone) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string manter = "Connection: keep-alive\r\n";
  const std::string mantida = "connection: keep-alive\r\nkeep-alive: timeout=5\r\n\r\n";
  const std::string lista = R"({"id":1,"method":"tools/list"})";
  Cliente cliente(ligacao.endereco.porta);
  struct Passo {
    const char* nome;
    std::string pedido;
    std::string inicio;
    bool fica_aberta;
  };
  const Passo passos[] = {
      {"a call", post(json + autorizacao() + manter, lista), "HTTP/1.1 200 OK\r\n", true},
      {"a notification", post(json + autorizacao() + "connection: Keep-Alive\r\n", "{}"),
       "HTTP/1.1 202 Accepted\r\n", true},
      {"a tool that fails", post(json + autorizacao() + manter, R"({"id":2,"method":"tools/call"})"),
       "HTTP/1.1 200 OK\r\n", true},
      {"a call again", post(json + autorizacao() + manter, lista), "HTTP/1.1 200 OK\r\n", true},
      {"a refusal", post(json + autorizacao() + manter, lista, "/outro"), "HTTP/1.1 404 Not Found\r\n",
       false},
  };
  for (const auto& p : passos) {
    SCOPED_TRACE(p.nome);
    ASSERT_TRUE(cliente.enviar(p.pedido));
    const std::string r = cliente.ler_resposta();
    EXPECT_THAT(r, ::testing::StartsWith(p.inicio));
    EXPECT_THAT(r, ::testing::HasSubstr(p.fica_aberta ? mantida : "connection: close\r\n\r\n"));
  }
  EXPECT_EQ(cliente.ler_tudo(), "");

  // Asking for close, or keep-alive and close together, closes after the answer.
  const std::string autorizado = json + autorizacao();
  for (const std::string pedido : {"Connection: close\r\n", "Connection: keep-alive, close\r\n"}) {
    SCOPED_TRACE(pedido);
    EXPECT_EQ(trocar(post(autorizado + pedido, "{}")), kVazio202);
  }
}

// A refusal ends a kept connection: what the client sent after the refused request (the rest of a body we did
// not frame, the next request) is never read as a request.
TEST_F(Servidor, EveryRefusalClosesAKeptConnection) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string manter = "Connection: keep-alive\r\n";
  const std::string lista = R"({"id":1,"method":"tools/list"})";
  // The body of a request framed by a Transfer-Encoding we do not take: as a request of its own, it would be
  // run.
  const std::string escondido = post(json + autorizacao() + manter, lista);
  const auto codificado = [&](std::string_view codificacao) {
    return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n" + json + autorizacao() + manter +
           "Transfer-Encoding: " + std::string(codificacao) + "\r\n\r\n" + escondido;
  };
  struct Caso {
    const char* nome;
    std::string pedido;
    const char* status;
  };
  const Caso casos[] = {
      {"chunked, identity", codificado("chunked, identity"), "400 Bad Request"},
      {"xchunked", codificado("xchunked"), "400 Bad Request"},
      {"identity", codificado("identity"), "400 Bad Request"},
      {"a body that is no JSON", post(json + autorizacao() + manter, "{"), "400 Bad Request"},
      {"a batch", post(json + autorizacao() + manter, "[" + lista + "]"), "400 Bad Request"},
      {"an unknown protocol version",
       post(json + autorizacao() + manter + "MCP-Protocol-Version: x\r\n", lista), "400 Bad Request"},
      {"a wrong token", post(json + "Authorization: Bearer x\r\n" + manter, lista), "401 Unauthorized"},
      {"no token", post(json + manter, lista), "401 Unauthorized"},
      {"a body past the limit", post(json + autorizacao() + manter, std::string(kDoisMiB + 1, ' ')),
       "413 Payload Too Large"},
      {"no content type", post(autorizacao() + manter, lista), "415 Unsupported Media Type"},
      {"a wrong path", post(json + autorizacao() + manter, lista, "/outro"), "404 Not Found"},
  };
  const std::string seguinte = post(json + autorizacao() + manter, lista);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Cliente cliente(ligacao.endereco.porta);
    ASSERT_TRUE(cliente.enviar(c.pedido + seguinte));
    const std::string r = cliente.ler_tudo();
    EXPECT_THAT(r, ::testing::StartsWith("HTTP/1.1 " + std::string(c.status) + "\r\n"));
    EXPECT_THAT(r, ::testing::HasSubstr("connection: close\r\n\r\n"));
    EXPECT_EQ(r.find("HTTP/1.1", 1), std::string::npos) << "a second answer on a refused connection: " << r;
  }
  EXPECT_TRUE(agente->instrucoes.empty());
}

// An answer bigger than the socket takes at once (the client reads it only later) arrives whole, once, and
// the kept connection then serves the next request.
TEST_F(Servidor, AnAnswerBiggerThanTheSocketTakesArrivesWholeOnAKeptConnection) {
  agente->visiveis = {teste::banco_do_aparelho("emulator-5554", "com.app", "databases/a.db")};
  // About 8 MiB of cells, more than the loopback's send and receive buffers hold together.
  for (int i = 0; i < 1000; ++i)
    agente->pagina.rows.push_back({std::string(std::size_t{8} * 1024, static_cast<char>('a' + i % 26))});
  const std::string pedido =
      post("Content-Type: application/json\r\n" + autorizacao() + "Connection: keep-alive\r\n",
           R"({"id":1,"method":"tools/call","params":{"name":"consultar","arguments":)"
           R"({"banco":"com.app/databases/a.db","sql":"SELECT 1"}}})");
  Cliente cliente(ligacao.endereco.porta);
  // Both answers are read before either is parsed: the next request must come within the server's idle
  // limit, and parsing 8 MiB twice can take longer than that in a slow build.
  std::vector<std::string> respostas;
  for (int vez = 0; vez < 2; ++vez) {
    ASSERT_TRUE(cliente.enviar(pedido));
    // The answer waits unread for a while, so the server is left with part of it to send later.
    std::this_thread::sleep_for(200ms);
    respostas.push_back(cliente.ler_resposta());
  }
  for (std::size_t vez = 0; vez < respostas.size(); ++vez) {
    SCOPED_TRACE(vez);
    const std::string& r = respostas[vez];
    ASSERT_THAT(r, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(r, ::testing::HasSubstr("connection: keep-alive\r\n"));
    const std::string corpo = r.substr(r.find("\r\n\r\n") + 4);
    const auto resposta = nlohmann::json::parse(corpo, nullptr, false);
    ASSERT_FALSE(resposta.is_discarded()) << corpo.size() << " bytes";
    const auto linhas = nlohmann::json::parse(resposta["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(linhas["rows"].size(), 1000u);
    EXPECT_EQ(linhas["rows"][999][0], std::string(std::size_t{8} * 1024, static_cast<char>('a' + 999 % 26)));
  }
}

// Requests sent before the answers (pipelined) are answered in order, none lost; one that asks for close ends
// the connection after its answer, and what came after it is not run.
TEST_F(Servidor, PipelinedRequestsAreAnsweredInOrder) {
  const std::string json = "Content-Type: application/json\r\n" + autorizacao();
  std::string pedidos;
  for (int i = 1; i <= 3; ++i) {
    pedidos += post(
        json + "Connection: keep-alive\r\n",
        R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"listar_bancos"}})");
  }
  pedidos += post(json + "Connection: close\r\n", R"({"id":4,"method":"tools/list"})");
  pedidos += post(json + "Connection: keep-alive\r\n", R"({"id":5,"method":"tools/list"})");
  Cliente cliente(ligacao.endereco.porta);
  ASSERT_TRUE(cliente.enviar(pedidos));
  const std::string tudo = cliente.ler_tudo();
  std::vector<std::string> ids;
  for (std::size_t i = tudo.find(R"("id":)"); i != std::string::npos; i = tudo.find(R"("id":)", i + 1)) {
    ids.push_back(tudo.substr(i + 5, 1));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4"}));
}

std::string pedido_nulo(const Ligacao& ligacao) {
  return "POST /mcp HTTP/1.1\r\nHost: " + ligacao.endereco.texto() +
         "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + ligacao.token +
         "\r\nContent-Length: 4\r\n\r\n{  }";
}

TEST(ServidorLento, IdleAndTricklingClientsAreClosedAtTheHeaderDeadlineAndHoldNoWorker) {
  auto agente = std::make_shared<teste::AgenteFalso>();
  auto ligacao = iniciar_servidor_mcp(agente, {.prazo_do_cabecalho = 300ms, .trabalhadores = 1});
  ASSERT_TRUE(ligacao);
  Cliente parado(ligacao->endereco.porta);
  parado.enviar("POST /mcp HTTP/1.1\r\n");
  // Sends a header byte by byte, never finishing it, until the server hangs up (or 10 s pass).
  bool gotejador_fechado = false;
  std::thread gotejador([&] {
    Cliente cliente(ligacao->endereco.porta);
    const std::string inicio = "POST /mcp HTTP/1.1\r\nX-Lento: ";
    for (int i = 0; i < 200 && !gotejador_fechado; ++i) {
      gotejador_fechado = !cliente.enviar(i < static_cast<int>(inicio.size()) ? inicio.substr(i, 1) : "a");
      std::this_thread::sleep_for(50ms);
    }
  });
  // The stalled clients hold neither the one worker nor the event loop.
  Cliente segundo(ligacao->endereco.porta);
  segundo.enviar(pedido_nulo(*ligacao));
  EXPECT_EQ(segundo.ler_tudo(), kVazio202);
  EXPECT_EQ(parado.ler_tudo(), "");
  gotejador.join();
  EXPECT_TRUE(gotejador_fechado);
}

// A kept connection that sends nothing more is closed once the idle time has passed since its last answer.
TEST(ServidorLento, AKeptConnectionLeftIdleIsClosed) {
  auto agente = std::make_shared<teste::AgenteFalso>();
  auto ligacao = iniciar_servidor_mcp(agente, {.ocioso = 300ms, .trabalhadores = 1});
  ASSERT_TRUE(ligacao);
  std::string pedido = pedido_nulo(*ligacao);
  pedido.insert(pedido.find("\r\n") + 2, "Connection: keep-alive\r\n");
  Cliente cliente(ligacao->endereco.porta);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(cliente.enviar(pedido));
    EXPECT_EQ(cliente.ler_resposta(),
              "HTTP/1.1 202 Accepted\r\ncontent-length: 0\r\nconnection: keep-alive\r\nkeep-alive: "
              "timeout=1\r\n\r\n");
  }
  EXPECT_EQ(cliente.ler_tudo(), "");
}

TEST(ServidorLento, TheBodyHasItsOwnDeadline) {
  auto agente = std::make_shared<teste::AgenteFalso>();
  auto ligacao = iniciar_servidor_mcp(agente, {.prazo_do_cabecalho = 300ms, .tempo_de_leitura = 30s});
  ASSERT_TRUE(ligacao);
  const std::string pedido = pedido_nulo(*ligacao);
  Cliente cliente(ligacao->endereco.porta);
  cliente.enviar(pedido.substr(0, pedido.size() - 4));
  std::this_thread::sleep_for(700ms);
  cliente.enviar("{  }");
  EXPECT_EQ(cliente.ler_tudo(), kVazio202);

  auto curto = iniciar_servidor_mcp(agente, {.prazo_do_cabecalho = 10s, .tempo_de_leitura = 300ms});
  ASSERT_TRUE(curto);
  Cliente parado(curto->endereco.porta);
  const std::string sem_corpo = pedido_nulo(*curto);
  parado.enviar(sem_corpo.substr(0, sem_corpo.size() - 2));
  EXPECT_EQ(parado.ler_tudo(), "");
}

TEST(ServidorLento, HundredsOfIdleConnectionsDoNotDelayAClient) {
  auto agente = std::make_shared<teste::AgenteFalso>();
  // A long header deadline, so that only not holding a thread per connection can keep the client waiting
  // little.
  auto ligacao = iniciar_servidor_mcp(agente, {.prazo_do_cabecalho = 60s, .trabalhadores = 4});
  ASSERT_TRUE(ligacao);
  std::vector<std::unique_ptr<Cliente>> ociosos;
  for (int i = 0; i < 300; ++i) {
    ociosos.push_back(std::make_unique<Cliente>(ligacao->endereco.porta));
    if (i % 2 == 0) ociosos.back()->enviar("POST /mcp HTTP/1.1\r\n");
  }
  const auto inicio = std::chrono::steady_clock::now();
  const std::string lista = R"({"id":1,"method":"tools/list"})";
  Cliente cliente(ligacao->endereco.porta);
  cliente.enviar("POST /mcp HTTP/1.1\r\nHost: " + ligacao->endereco.texto() +
                 "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + ligacao->token +
                 "\r\nContent-Length: " + std::to_string(lista.size()) + "\r\n\r\n" + lista);
  EXPECT_THAT(cliente.ler_tudo(), ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  // Half the header deadline: generous for a loaded machine, and a server that gave each connection a thread
  // would wait out the idle ones' whole deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 30s);
}

}  // namespace
}  // namespace cvl::mcp
