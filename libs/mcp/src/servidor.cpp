// The loopback HTTP server: its sockets, its threads and its answers to each request.
#include "cvl/mcp/servidor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>

#include "cvl/core/aleatorio.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/prazo.hpp"
#include "cvl/shell/runtime.hpp"
#include "endpoint.hpp"

namespace cvl::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr int kFilaDeEscuta = 1024;
constexpr std::size_t kLimiteDoCabecalho = std::size_t{64} * 1024;
// A client that is still sending a body we refused, or bytes past its request, gets this much of it read and
// dropped, so that closing does not reset the connection before the client has read our answer.
constexpr std::size_t kLimiteDoDescarte = std::size_t{64} * 1024 * 1024;
constexpr auto kPrazoDoDescarte = 5s;
// The send deadline grows by a second for every this many bytes of the answer, so a big answer to a slow
// reader is not cut off at a fixed time.
constexpr std::size_t kBytesPorSegundoDeEnvio = std::size_t{1024} * 1024;

// What the event loop and the workers share; lives until the program ends.
struct Servidor {
  Servidor(std::string token, std::shared_ptr<Agente> agente, std::uint16_t porta, OpcoesDoServidor opcoes)
      : rota{std::move(token), std::move(agente), porta},
        opcoes(opcoes),
        trabalhadores({.minimo = 0, .ocioso = 30s, .maximo = opcoes.trabalhadores}) {}

  EstadoDaRota rota;
  OpcoesDoServidor opcoes;
  // One thread runs every socket's reads and writes; only complete requests reach the workers.
  asio::io_context loop{1};
  tcp::acceptor ouvinte{loop};
  asio::steady_timer espera{loop};
  // Threads that handle complete requests; a request that finds them all busy waits in line.
  shell::Runtime trabalhadores;
};

std::string_view razao(unsigned status) {
  return http::obsolete_reason(http::int_to_status(status));
}

// `ocioso`: the connection stays open for the next request for that long (said in whole seconds, at least
// 1); zero: it is closed after this answer.
std::string em_bytes(const Resposta& r, std::chrono::milliseconds ocioso) {
  std::string bytes = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(razao(r.status)) + "\r\n";
  if (r.status == 405) bytes += "allow: POST\r\n";
  if (!r.tipo.empty()) bytes += "content-type: " + std::string(r.tipo) + "\r\n";
  bytes += "content-length: " + std::to_string(r.corpo.size()) + "\r\n";
  if (ocioso.count() > 0) {
    const auto segundos =
        std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(ocioso).count());
    bytes += "connection: keep-alive\r\nkeep-alive: timeout=" + std::to_string(segundos) + "\r\n\r\n";
  } else {
    bytes += "connection: close\r\n\r\n";
  }
  bytes += r.corpo;
  return bytes;
}

// Whether the client asked to keep the connection: a "Connection" header that names keep-alive and not
// close. A client that does not ask gets its connection closed after the answer, as HTTP allows.
bool pede_que_mantenha(const http::request<http::string_body>& pedido) {
  bool manter = false;
  for (const auto& campo : pedido) {
    if (campo.name() != http::field::connection) continue;
    for (const auto opcao : http::token_list(campo.value())) {
      if (beast::iequals(opcao, "close")) return false;
      if (beast::iequals(opcao, "keep-alive")) manter = true;
    }
  }
  return manter;
}

// A request whose body cannot be framed or that was refused outright ends its connection: whatever the client
// sent after it (the rest of a body we did not read, one framed in a way we do not take) must never be read
// as the next request.
bool fecha_a_conexao(unsigned status) {
  return status == 400 || status == 401 || status == 411 || status == 413 || status == 415;
}

// Only "chunked" as the last coding frames a request's body; any other Transfer-Encoding leaves its end
// unknown.
bool enquadramento_aceito(const http::request_parser<http::string_body>& parser) {
  const auto& pedido = parser.get();
  return pedido.find(http::field::transfer_encoding) == pedido.end() || parser.chunked();
}

bool pede_continuacao(const http::request<http::string_body>& pedido) {
  const auto expect = pedido.find(http::field::expect);
  return expect != pedido.end() && beast::iequals(expect->value(), "100-continue");
}

// One accepted TCP connection: a request read and answered, then closed, or, when the client asked to keep
// it, the next request read on it. Every member is touched only on the event loop's thread, except the
// request itself, which a worker reads while the loop leaves it alone.
class Atendimento : public std::enable_shared_from_this<Atendimento> {
 public:
  Atendimento(std::shared_ptr<Servidor> servidor, tcp::socket socket)
      : servidor_(std::move(servidor)), socket_(std::move(socket)), prazo_(socket_.get_executor()) {}
  Atendimento(const Atendimento&) = delete;
  Atendimento& operator=(const Atendimento&) = delete;

  void comecar() {
    // Each answer goes out in one write; nothing is gained by holding its last segment back.
    error_code ignorado;
    socket_.set_option(tcp::no_delay(true), ignorado);
    armar_prazo(servidor_->opcoes.prazo_do_cabecalho);
    ler_cabecalho();
  }

 private:
  enum class Fase { cabecalho, corpo, trabalho, envio, descarte };

  // The connection is closed when `duracao` passes before the next deadline is set.
  void armar_prazo(std::chrono::steady_clock::duration duracao) {
    prazo_.expires_after(duracao);
    prazo_.async_wait([eu = shared_from_this()](error_code ec) {
      if (!ec) eu->fechar();
    });
  }

  void fechar() {
    error_code ignorado;
    prazo_.cancel();
    socket_.close(ignorado);
  }

  // The header, kept raw: the authorization check looks at its bytes as sent.
  void ler_cabecalho() {
    vigiando_ = true;
    socket_.async_read_some(asio::buffer(bloco_),
                            [eu = shared_from_this()](error_code ec, std::size_t lidos) {
                              eu->vigiando_ = false;
                              eu->cabecalho_recebido(ec, lidos);
                            });
  }

  void cabecalho_recebido(error_code ec, std::size_t lidos) {
    // A read that `proximo_pedido` cancelled: the connection goes on.
    if (ec == asio::error::operation_aborted && socket_.is_open()) ec = {};
    recebido_.append(bloco_.data(), lidos);
    procurar_fim_do_cabecalho(ec);
  }

  void procurar_fim_do_cabecalho(error_code ec) {
    const std::size_t fim = recebido_.find("\r\n\r\n", procurado_ < 3 ? 0 : procurado_ - 3);
    procurado_ = recebido_.size();
    if (fim != std::string::npos) return cabecalho_lido(fim + 4);
    if (ec) return fechar();
    if (recebido_.size() > kLimiteDoCabecalho) return responder({431, "", ""}, true);
    ler_cabecalho();
  }

  void cabecalho_lido(std::size_t fim_do_cabecalho) {
    fim_do_cabecalho_ = fim_do_cabecalho;
    parser_->header_limit(kLimiteDoCabecalho);
    // The body's limit is set after the header's own checks, which come first. (An empty optional would not
    // do: this Beast compares the declared length against it and refuses every body.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->eager(false);
    error_code ec;
    parser_->put(asio::buffer(recebido_.data(), fim_do_cabecalho), ec);
    if (ec || !parser_->is_header_done() || !enquadramento_aceito(*parser_)) {
      return responder({400, "", ""}, true);
    }
    if (auto recusa = verificar_cabecalho(servidor_->rota, parser_->get(), parser_->content_length())) {
      return responder(*recusa, true);
    }
    manter_ = pede_que_mantenha(parser_->get());
    if (parser_->is_done()) {
      // Bytes past the header of a request without a body: the next request's, on a kept connection.
      guardar_o_seguinte(std::string_view(recebido_).substr(fim_do_cabecalho));
      return trabalhar();
    }

    fase_ = Fase::corpo;
    armar_prazo(servidor_->opcoes.tempo_de_leitura);
    const std::string_view ja_recebido = std::string_view(recebido_).substr(fim_do_cabecalho);
    asio::buffer_copy(buffer_.prepare(ja_recebido.size()), asio::buffer(ja_recebido));
    buffer_.commit(ja_recebido.size());
    parser_->body_limit(kLimiteDoCorpo);
    if (!pede_continuacao(parser_->get())) return ler_corpo();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(socket_, asio::buffer(kContinue),
                      [eu = shared_from_this()](error_code ec, std::size_t) {
                        if (ec) return eu->fechar();
                        eu->ler_corpo();
                      });
  }

  void ler_corpo() {
    http::async_read(socket_, buffer_, *parser_, [eu = shared_from_this()](error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return eu->responder(recusa_de_corpo_grande(), true);
      if (ec == asio::error::operation_aborted) return eu->fechar();
      if (ec) return eu->responder(falha_ao_ler_corpo(ec.message()), true);
      eu->trabalhar();
    });
  }

  // Hands the complete request to a worker. Meanwhile the loop reads and drops whatever else the client
  // sends, and learns when it goes away, which stops the work.
  void trabalhar() {
    fase_ = Fase::trabalho;
    prazo_.cancel();
    // Bytes past the request: the next request, on a kept connection; else more the client is sending, which
    // must be drained before closing.
    guardar_o_seguinte({static_cast<const char*>(buffer_.data().data()), buffer_.size()});
    buffer_.clear();
    vigiar();
    entregar([eu = shared_from_this()] {
      std::optional<Resposta> resposta;
      rodar_protegido([&] {
        // The tools' statements have their own deadline and stop when the client goes away.
        const EscopoDePrazo prazo({.duracao = prazos().ferramentas, .parada = eu->parada_.get_token()});
        const std::string_view cabecalho(eu->recebido_.data(), eu->fim_do_cabecalho_);
        resposta = atender_mcp(eu->servidor_->rota, cabecalho, eu->parser_->get().body());
      });
      asio::post(eu->socket_.get_executor(), [eu, resposta = std::move(resposta)]() mutable {
        if (resposta) return eu->responder(*resposta, false);
        eu->fechar();
      });
    });
  }

  // A job that gets no thread (the system has none to give) ends the connection instead.
  void entregar(std::function<void()> tarefa) {
    if (!servidor_->trabalhadores.lancar(std::move(tarefa))) fechar();
  }

  // Bytes that came after the request: kept for the next request while the connection may stay and they
  // fit in a header, else counted as dropped (and the connection is closed after the answer).
  void guardar_o_seguinte(std::string_view bytes) {
    if (bytes.empty()) return;
    if (manter_ && seguinte_.size() + bytes.size() <= kLimiteDoCabecalho) {
      seguinte_.append(bytes);
      return;
    }
    manter_ = false;
    mais_que_o_pedido_ = true;
    descartados_ += bytes.size();
  }

  void vigiar() {
    vigiando_ = true;
    socket_.async_read_some(asio::buffer(bloco_),
                            [eu = shared_from_this()](error_code ec, std::size_t lidos) {
                              eu->vigiando_ = false;
                              // The answer went out meanwhile and the next request is awaited.
                              if (eu->fase_ == Fase::cabecalho) return eu->cabecalho_recebido(ec, lidos);
                              if (eu->fase_ == Fase::trabalho || eu->fase_ == Fase::envio) {
                                eu->guardar_o_seguinte({eu->bloco_.data(), lidos});
                              } else {
                                eu->descartados_ += lidos;
                              }
                              if (ec) {
                                eu->fim_da_entrada_ = true;
                                if (eu->fase_ == Fase::trabalho) eu->parada_.request_stop();
                              }
                              if (ec || eu->descartados_ >= kLimiteDoDescarte) {
                                if (eu->fase_ == Fase::descarte) eu->fechar();
                                return;
                              }
                              eu->vigiar();
                            });
  }

  void responder(const Resposta& resposta, bool descartar) {
    fase_ = Fase::envio;
    descartar = descartar || fecha_a_conexao(resposta.status);
    const auto ocioso = servidor_->opcoes.ocioso;
    manter_ = manter_ && !descartar && !fim_da_entrada_ && ocioso.count() > 0;
    enviado_ = em_bytes(resposta, manter_ ? ocioso : std::chrono::milliseconds(0));
    const auto folga = std::chrono::seconds(enviado_.size() / kBytesPorSegundoDeEnvio);
    armar_prazo(servidor_->opcoes.tempo_de_leitura + folga);
    asio::async_write(socket_, asio::buffer(enviado_),
                      [eu = shared_from_this(), descartar](error_code ec, std::size_t) {
                        if (ec) return eu->fechar();
                        eu->encerrar(descartar);
                      });
  }

  // Ends the connection. With `descartar`, or when more bytes are waiting, first reads and drops what the
  // peer is still sending, for a while: closing with unread input would reset the connection, and the peer
  // could lose the answer.
  void encerrar(bool descartar) {
    if (manter_ && !fim_da_entrada_) return proximo_pedido();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec || fim_da_entrada_ || descartados_ >= kLimiteDoDescarte) return fechar();
    descartar = descartar || mais_que_o_pedido_ || descartados_ > 0;
    if (!descartar && socket_.available(ec) == 0 && !ec) return fechar();
    fase_ = Fase::descarte;
    armar_prazo(kPrazoDoDescarte);
    if (!vigiando_) vigiar();
  }

  // A kept connection: the next request, whose header must be in within the idle time from now, over
  // whatever of it came already. A read still pending from the watch is cancelled; its handler then goes on
  // with the header.
  void proximo_pedido() {
    fase_ = Fase::cabecalho;
    recebido_ = std::move(seguinte_);
    seguinte_.clear();
    procurado_ = 0;
    fim_do_cabecalho_ = 0;
    buffer_.clear();
    parser_.emplace();
    enviado_.clear();
    manter_ = false;
    mais_que_o_pedido_ = false;
    descartados_ = 0;
    parada_ = std::stop_source();
    armar_prazo(servidor_->opcoes.ocioso);
    if (vigiando_) {
      error_code ignorado;
      socket_.cancel(ignorado);
      return;
    }
    if (!recebido_.empty()) return procurar_fim_do_cabecalho({});
    ler_cabecalho();
  }

  std::shared_ptr<Servidor> servidor_;
  tcp::socket socket_;
  asio::steady_timer prazo_;
  Fase fase_ = Fase::cabecalho;
  std::array<char, std::size_t{8} * 1024> bloco_;
  std::string recebido_;
  // How much of `recebido_` was searched for the header's end.
  std::size_t procurado_ = 0;
  std::size_t fim_do_cabecalho_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_{std::in_place};
  std::string enviado_;
  bool vigiando_ = false;
  // The client asked to keep the connection, and nothing so far stands against it.
  bool manter_ = false;
  // What came after the request on a kept connection: the start of the next one.
  std::string seguinte_;
  bool mais_que_o_pedido_ = false;
  bool fim_da_entrada_ = false;
  std::size_t descartados_ = 0;
  std::stop_source parada_;
};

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

// Takes every connection waiting in the listen queue, then waits for the next ones.
void aceitar(std::shared_ptr<Servidor> servidor) {
  servidor->ouvinte.async_wait(tcp::acceptor::wait_read, [servidor](error_code) {
    for (;;) {
      const int fd =
          ::accept4(servidor->ouvinte.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int erro = errno;
        if (erro == EAGAIN || erro == EWOULDBLOCK) break;
        if (falha_da_conexao(erro)) continue;
        servidor->espera.expires_after(1s);
        servidor->espera.async_wait([servidor](error_code) { aceitar(servidor); });
        return;
      }
      rodar_protegido([&] {
        tcp::socket socket(servidor->loop);
        error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
          ::close(fd);
          return;
        }
        std::make_shared<Atendimento>(servidor, std::move(socket))->comecar();
      });
    }
    aceitar(servidor);
  });
}

[[noreturn]] void servir_mcp(std::shared_ptr<Servidor> servidor) {
  const auto trabalho = asio::make_work_guard(servidor->loop);
  aceitar(servidor);
  for (;;) {
    rodar_protegido([&] { servidor->loop.run(); });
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

  const int ouvinte = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

  if (opcoes.trabalhadores == 0) opcoes.trabalhadores = 1;
  std::shared_ptr<Servidor> servidor;
  try {
    servidor = std::make_shared<Servidor>(token, std::move(agente), porta, opcoes);
    boost::system::error_code ec;
    servidor->ouvinte.assign(tcp::v4(), ouvinte, ec);
    if (ec) return falhar(std::error_code(ec.value(), std::system_category()));
  } catch (const std::exception&) {
    return falhar(std::make_error_code(std::errc::not_enough_memory));
  }
  try {
    std::thread([servidor] { servir_mcp(servidor); }).detach();
  } catch (const std::system_error& e) {
    servidor->ouvinte.release();
    return falhar(e.code());
  }
  return Ligacao{std::move(token), Endereco{ip.data(), porta}};
}

}  // namespace cvl::mcp
