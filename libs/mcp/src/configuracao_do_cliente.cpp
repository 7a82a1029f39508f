// The client configuration text that points an assistant at the server.
#include <nlohmann/json.hpp>

#include "cvl/mcp/protocolo.hpp"
#include "cvl/mcp/servidor.hpp"

namespace cvl::mcp {

std::string configuracao_do_cliente_mcp(std::string_view url, std::string_view token) {
  const nlohmann::json servidor = {
      {"headers", {{"Authorization", "Bearer " + std::string(token)}}}, {"type", "http"}, {"url", url}};
  return escrever_json({{"mcpServers", {{"corvalen", servidor}}}});
}

}  // namespace cvl::mcp
