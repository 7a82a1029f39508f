// JSON-RPC 2.0 over the server's POST bodies: "initialize", "tools/list" and "tools/call", each message on
// its own (no session). Stateless; may run on several threads at once, sharing only the agent.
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

// The answer to one message, or nothing for a message without an "id" (a notification, a batch, a
// non-object): those run nothing. Unknown methods answer the JSON-RPC error -32601; failed tools answer a
// tool result with "isError" true. Never throws for any input.
std::optional<nlohmann::json> tratar_mensagem(Agente& agente, const nlohmann::json& corpo);

// Compact JSON text (no blanks, no line breaks, "/" as is); ill-formed UTF-8 in a text is written as U+FFFD
// instead of failing. `nlohmann::json` objects come out with their keys in ascending byte order.
std::string escrever_json(const nlohmann::json& valor);

}  // namespace cvl::mcp
