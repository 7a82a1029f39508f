// The loopback HTTP server through which command-line assistants reach the databases (Model Context
// Protocol).
//
// One JSON-RPC message per POST on "/mcp", guarded by a bearer token made at each start. The server binds
// 127.0.0.1 on a port the system picks, serves every connection on a thread of its own (one request each,
// answered with `Connection: close`) and runs until the program ends: there is no stop. `Ligacao`, once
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

// Limits of the serving threads. The defaults are the program's; tests shorten the time-outs.
struct OpcoesDoServidor {
  // Longest wait for the whole request (headers and body) and for sending the answer.
  std::chrono::milliseconds tempo_de_leitura{30'000};
  // Connections served at once; more wait in the listen queue.
  std::size_t maximo_de_conexoes = 64;
};

// Makes the token, binds the listener and starts the serving thread; returns once the port is bound. A
// failure to create, bind, listen on or name the socket is returned and leaves nothing running. `agente` is
// kept for the life of the program and called from several threads at once.
std::expected<Ligacao, std::error_code> iniciar_servidor_mcp(std::shared_ptr<Agente> agente,
                                                             OpcoesDoServidor opcoes = {});

}  // namespace cvl::mcp
