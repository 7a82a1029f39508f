// The checks of POST "/mcp", in the order a client sees them, and the answers they give. Pure functions of
// the request; the serving threads (servidor.cpp) do the I/O around them and may call them at the same time.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/mcp/agente.hpp"

namespace cvl::mcp {

inline constexpr std::size_t kLimiteDoCorpo = std::size_t{2} * 1024 * 1024;

// Shared by every request: read only.
struct EstadoDaRota {
  std::string token;
  std::shared_ptr<Agente> agente;
  std::uint16_t porta;
};

struct Resposta {
  unsigned status;
  std::string corpo;
  // The content type; empty for none.
  std::string_view tipo;
};

using Pedido = boost::beast::http::request<boost::beast::http::string_body>;

// The checks that need only the header: the origin and host, the path, the method, the content type and a
// declared length over the limit. No answer: read the body and go on with `atender_mcp`.
std::optional<Resposta> verificar_cabecalho(const EstadoDaRota& rota, const Pedido& pedido,
                                            boost::optional<std::uint64_t> tamanho_declarado);

// 413, for a body that grew past the limit while it was read.
Resposta recusa_de_corpo_grande();
// 400, for a body that could not be read for `motivo`.
Resposta falha_ao_ler_corpo(std::string_view motivo);

// The rest, once the whole body is in: the JSON value, the bearer token (looked up in the raw header bytes,
// as sent), then the message handler.
Resposta atender_mcp(const EstadoDaRota& rota, std::string_view cabecalho_cru, std::string_view corpo);

}  // namespace cvl::mcp
