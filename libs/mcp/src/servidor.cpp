#include "cvl/mcp/servidor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <limits>
#include <optional>
#include <semaphore>
#include <string_view>
#include <thread>
#include <utility>

#include "cvl/core/aleatorio.hpp"
#include "cvl/core/panico.hpp"
#include "endpoint.hpp"

namespace cvl::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr int kFilaDeEscuta = 128;
constexpr std::size_t kLimiteDoCabecalho = 64 * 1024;
// A client that is still sending a body we refused gets this much of it read and dropped, so that closing
// does not reset the connection before the client has read our answer.
constexpr std::size_t kLimiteDoDescarte = 64 * 1024 * 1024;
constexpr auto kPrazoDoDescarte = 5s;

// What every serving thread shares; lives until the program ends.
struct Servidor {
  Servidor(std::string token, std::shared_ptr<Agente> agente, std::uint16_t porta, OpcoesDoServidor opcoes,
           int ouvinte)
      : rota{std::move(token), std::move(agente), porta},
        opcoes(opcoes),
        ouvinte(ouvinte),
        vagas(static_cast<std::ptrdiff_t>(opcoes.maximo_de_conexoes)) {}

  EstadoDaRota rota;
  OpcoesDoServidor opcoes;
  int ouvinte;
  std::counting_semaphore<4096> vagas;
};

// One accepted connection, served on its own thread with its own I/O context so that every read and write can
// carry a deadline.
class Conexao {
 public:
  Conexao(int fd, std::chrono::milliseconds prazo) : stream_(ioc_), prazo_(prazo) {
    error_code ec;
    stream_.socket().assign(tcp::v4(), fd, ec);
    if (ec) ::close(fd);
    fim_do_pedido_ = std::chrono::steady_clock::now() + prazo;
  }
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;

  // Appends what the peer sends next to `destino`; false at its end of input, on an error or past the
  // deadline.
  bool ler_mais(std::string& destino) {
    std::array<char, 16 * 1024> bloco;
    stream_.expires_at(fim_do_pedido_);
    std::size_t lidos = 0;
    const error_code ec = rodar([&](auto fim) { stream_.async_read_some(asio::buffer(bloco), fim); }, lidos);
    destino.append(bloco.data(), lidos);
    return !ec || lidos > 0;
  }

  // Reads the rest of the body into the parser, starting with the bytes already received past the header.
  error_code ler_corpo(http::request_parser<http::string_body>& parser, std::string_view ja_recebido) {
    beast::flat_buffer buffer;
    auto destino = buffer.prepare(ja_recebido.size());
    asio::buffer_copy(destino, asio::buffer(ja_recebido));
    buffer.commit(ja_recebido.size());
    stream_.expires_at(fim_do_pedido_);
    std::size_t lidos = 0;
    return rodar([&](auto fim) { http::async_read(stream_, buffer, parser, fim); }, lidos);
  }

  void enviar(std::string_view bytes) {
    stream_.expires_after(prazo_);
    std::size_t escritos = 0;
    rodar([&](auto fim) { asio::async_write(stream_, asio::buffer(bytes), fim); }, escritos);
  }

  // Ends the connection. With `descartar`, or when bytes past the request are already waiting, first reads
  // and drops what the peer is still sending, for a while: closing with unread input would reset the
  // connection, and the peer could lose the answer.
  void encerrar(bool descartar) {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!ec && !descartar) descartar = stream_.socket().available(ec) > 0;
    if (descartar && !ec) {
      const auto limite = std::chrono::steady_clock::now() + kPrazoDoDescarte;
      std::size_t descartados = 0;
      std::string lixo;
      fim_do_pedido_ = limite;
      while (descartados < kLimiteDoDescarte && ler_mais(lixo)) {
        descartados += lixo.size();
        lixo.clear();
      }
    }
    stream_.socket().close(ec);
  }

 private:
  // Runs one asynchronous operation to its end on this thread.
  template <typename Iniciar>
  error_code rodar(Iniciar&& iniciar, std::size_t& transferidos) {
    error_code resultado = asio::error::would_block;
    std::forward<Iniciar>(iniciar)([&](error_code ec, std::size_t n) {
      resultado = ec;
      transferidos = n;
    });
    ioc_.restart();
    ioc_.run();
    return resultado;
  }

  asio::io_context ioc_{1};
  beast::tcp_stream stream_;
  std::chrono::milliseconds prazo_;
  std::chrono::steady_clock::time_point fim_do_pedido_;
};

std::string_view razao(unsigned status) {
  return http::obsolete_reason(http::int_to_status(status));
}

std::string em_bytes(const Resposta& r) {
  std::string bytes = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(razao(r.status)) + "\r\n";
  if (r.status == 405) bytes += "allow: POST\r\n";
  if (!r.tipo.empty()) bytes += "content-type: " + std::string(r.tipo) + "\r\n";
  bytes += "content-length: " + std::to_string(r.corpo.size()) + "\r\nconnection: close\r\n\r\n";
  bytes += r.corpo;
  return bytes;
}

bool pede_continuacao(const http::request<http::string_body>& pedido) {
  const auto expect = pedido.find(http::field::expect);
  return expect != pedido.end() && beast::iequals(expect->value(), "100-continue");
}

void atender_conexao(Servidor& servidor, int fd) {
  Conexao conexao(fd, servidor.opcoes.tempo_de_leitura);
  const auto responder = [&](const Resposta& r, bool descartar) {
    conexao.enviar(em_bytes(r));
    conexao.encerrar(descartar);
  };

  // The header, kept raw: the authorization check looks at its bytes as sent.
  std::string recebido;
  std::size_t fim_do_cabecalho = std::string::npos;
  while (fim_do_cabecalho == std::string::npos) {
    const std::size_t antes = recebido.size();
    if (!conexao.ler_mais(recebido)) return conexao.encerrar(false);
    fim_do_cabecalho = recebido.find("\r\n\r\n", antes < 3 ? 0 : antes - 3);
    if (fim_do_cabecalho == std::string::npos && recebido.size() > kLimiteDoCabecalho) {
      return responder({431, "", ""}, true);
    }
  }
  fim_do_cabecalho += 4;
  const std::string_view cabecalho(recebido.data(), fim_do_cabecalho);

  http::request_parser<http::string_body> parser;
  parser.header_limit(kLimiteDoCabecalho);
  // The body's limit is set after the header's own checks, which come first. (An empty optional would not do:
  // this Beast compares the declared length against it and refuses every body.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
  error_code ec;
  parser.put(asio::buffer(cabecalho.data(), cabecalho.size()), ec);
  if (ec || !parser.is_header_done()) return responder({400, "", ""}, true);

  if (auto recusa = verificar_cabecalho(servidor.rota, parser.get(), parser.content_length())) {
    return responder(*recusa, true);
  }

  if (!parser.is_done()) {
    if (pede_continuacao(parser.get())) conexao.enviar("HTTP/1.1 100 Continue\r\n\r\n");
    parser.body_limit(kLimiteDoCorpo);
    ec = conexao.ler_corpo(parser, std::string_view(recebido).substr(fim_do_cabecalho));
    if (ec == http::error::body_limit) return responder(recusa_de_corpo_grande(), true);
    if (ec) return responder(falha_ao_ler_corpo(ec.message()), true);
  }

  responder(atender_mcp(servidor.rota, cabecalho, parser.get().body()), false);
}

// A failure of accept that belongs to the one connection being accepted: the next one is taken at once.
bool falha_da_conexao(int erro) {
  switch (erro) {
    case EINTR:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void servir_mcp(std::shared_ptr<Servidor> servidor) {
  for (;;) {
    servidor->vagas.acquire();
    const int fd = ::accept4(servidor->ouvinte, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int erro = errno;
      servidor->vagas.release();
      if (!falha_da_conexao(erro)) std::this_thread::sleep_for(1s);
      continue;
    }
    try {
      std::thread([servidor, fd] {
        rodar_protegido([&] { atender_conexao(*servidor, fd); });
        servidor->vagas.release();
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      servidor->vagas.release();
      std::this_thread::sleep_for(1s);
    }
  }
}

std::error_code erro_do_sistema() {
  return {errno, std::system_category()};
}

}  // namespace

std::string Endereco::texto() const {
  return ip + ":" + std::to_string(porta);
}

std::string url_do_servidor(const Ligacao& ligacao) {
  return "http://" + ligacao.endereco.texto() + "/mcp";
}

std::expected<Ligacao, std::error_code> iniciar_servidor_mcp(std::shared_ptr<Agente> agente,
                                                             OpcoesDoServidor opcoes) {
  std::string token = uuid_v4();

  const int ouvinte = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ouvinte < 0) return std::unexpected(erro_do_sistema());
  const auto falhar = [ouvinte](std::error_code erro) {
    ::close(ouvinte);
    return std::unexpected(erro);
  };

  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  endereco.sin_port = 0;
  if (::bind(ouvinte, reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0 ||
      ::listen(ouvinte, kFilaDeEscuta) != 0) {
    return falhar(erro_do_sistema());
  }
  socklen_t tamanho = sizeof endereco;
  if (::getsockname(ouvinte, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0) {
    return falhar(erro_do_sistema());
  }
  std::array<char, INET_ADDRSTRLEN> ip{};
  ::inet_ntop(AF_INET, &endereco.sin_addr, ip.data(), ip.size());
  const std::uint16_t porta = ntohs(endereco.sin_port);

  if (opcoes.maximo_de_conexoes == 0) opcoes.maximo_de_conexoes = 1;
  if (opcoes.maximo_de_conexoes > 4096) opcoes.maximo_de_conexoes = 4096;
  auto servidor = std::make_shared<Servidor>(token, std::move(agente), porta, opcoes, ouvinte);
  try {
    std::thread([servidor] { rodar_protegido([&] { servir_mcp(servidor); }); }).detach();
  } catch (const std::system_error& e) {
    return falhar(e.code());
  }
  return Ligacao{std::move(token), Endereco{ip.data(), porta}};
}

}  // namespace cvl::mcp
