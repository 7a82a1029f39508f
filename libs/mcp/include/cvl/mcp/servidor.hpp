// The loopback HTTP server through which command-line assistants reach the databases (Model Context
// Protocol).
//
// One JSON-RPC message per POST on "/mcp", guarded by a bearer token made at each start. The server binds
// 127.0.0.1 on a port the system picks and runs until the program ends: there is no stop. One thread reads
// every connection without blocking, so idle or slow clients hold no serving thread; each complete request
// goes to a pool of worker threads. A connection is closed after its answer unless the client asked to keep
// it ("Connection: keep-alive"), as Node's fetch and so the official SDK client do. `Ligacao`, once
// returned, never changes and may be read from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "cvl/mcp/agente.hpp"

namespace cvl::mcp {

// The bound listener's address: always IPv4 127.0.0.1 and the port the system chose.
struct Endereco {
  std::string ip;
  std::uint16_t porta = 0;

  // "127.0.0.1:<port>".
  std::string texto() const;
};

// The server's link, made once by `iniciar_servidor_mcp`. The token is a secret: never log, print or report
// it.
struct Ligacao {
  // The bearer token: a version-4 UUID, 36 lower-case characters.
  std::string token;
  Endereco endereco;
};

// "http://127.0.0.1:<port>/mcp", the address clients are given.
std::string url_do_servidor(const Ligacao& ligacao);

// The client configuration with which an assistant reaches the server: one compact JSON line,
// {"mcpServers":{"corvalen":{"headers":{"Authorization":"Bearer <token>"},"type":"http","url":<url>}}}.
// It holds the token: write it only where the assistant reads it, never to a log.
std::string configuracao_do_cliente_mcp(std::string_view url, std::string_view token);

// Limits of the server. The defaults are the program's; tests shorten the time-outs.
struct OpcoesDoServidor {
  // Longest wait, from the connection's start, for the request line and the headers.
  std::chrono::milliseconds prazo_do_cabecalho{2'000};
  // On a connection the client asked to keep: longest wait, from an answer, for the whole header of the next
  // request. Said to the client as the keep-alive timeout, which HTTP clients shorten by a margin (Node's
  // fetch by 2 s) before they reuse the connection, so it is well above that margin.
  std::chrono::milliseconds ocioso{5'000};
  // Longest wait for the body once the headers are in, and the base of the deadline for sending the answer,
  // which grows with the answer's size.
  std::chrono::milliseconds tempo_de_leitura{30'000};
  // Worker threads, and so requests handled at once; more wait in line, read and ready.
  std::size_t trabalhadores = 64;
};

// Makes the token, binds the listener and starts the event loop's thread; returns once the port is bound. A
// failure to create, bind, listen on or name the socket is returned and leaves nothing running. `agente` is
// kept for the life of the program and called from several threads at once.
[[nodiscard]] std::expected<Ligacao, std::error_code> iniciar_servidor_mcp(std::shared_ptr<Agente> agente,
                                                                           OpcoesDoServidor opcoes = {});

}  // namespace cvl::mcp
