// JSON-RPC 2.0 over the server's POST bodies: "initialize", "tools/list", "tools/call" and "ping", each
// message on its own (no session). Stateless; may run on several threads at once, sharing only the agent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/core/versao_do_programa.hpp"
#include "cvl/mcp/agente.hpp"

namespace cvl::mcp {

// The protocol version announced by "initialize", beside the program's own (`kVersaoDoPrograma`).
inline constexpr std::string_view kVersaoDoProtocolo = "2025-06-18";
// The versions whose requests this server answers as they expect, for the header "MCP-Protocol-Version" that
// a client sends after "initialize": the one announced, the one before it, and the one after it, whose
// messages that these methods take and give are the same.
inline constexpr std::string_view kVersoesAceitas[] = {"2025-06-18", "2025-03-26", "2025-11-25"};

// The answer to one message, or nothing for a message without an "id" (a notification, a batch, a
// non-object): those run nothing. Unknown methods answer the JSON-RPC error -32601; failed tools answer a
// tool result with "isError" true. Never throws for any input.
std::optional<nlohmann::json> tratar_mensagem(Agente& agente, const nlohmann::json& corpo);

// The JSON-RPC error -32600 (id null) for a body that is not one object: a batch array, which the protocol
// no longer has, or a bare value. A client that sent one waits for answers, so it must be told.
nlohmann::json pedido_invalido();

// Compact JSON text (no blanks, no line breaks, "/" as is); ill-formed UTF-8 in a text is written as U+FFFD
// instead of failing. `nlohmann::json` objects come out with their keys in ascending byte order.
std::string escrever_json(const nlohmann::json& valor);

}  // namespace cvl::mcp
