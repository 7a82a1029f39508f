// The JSON-RPC methods of the server and their answers.
#include "cvl/mcp/protocolo.hpp"

#include "cvl/mcp/ferramentas.hpp"

namespace cvl::mcp {
namespace {

using nlohmann::json;

json sucesso(const json& id, json resultado) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(resultado)}};
}

// The same envelope as `sucesso`, but with an `error` object. `id` may be null, as in
// `pedido_invalido`, where no id could be read.
json erro_do_protocolo(const json& id, int codigo, std::string_view mensagem) {
  return {{"error", {{"code", codigo}, {"message", mensagem}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// -32601 is JSON-RPC's standard code for a method the server does not have.
json metodo_desconhecido(const json& id) {
  return erro_do_protocolo(id, -32601, "method not found");
}

json resultado_de_ferramenta(std::string texto, bool falhou) {
  return {{"content", json::array({{{"text", std::move(texto)}, {"type", "text"}}})}, {"isError", falhou}};
}

// A missing or non-object `params`, or a `name` that is not a string, leaves `nome` empty. No
// catalogue tool has an empty name, so `despachar_ferramenta` answers invalid_argument. Missing
// `arguments` becomes an empty object; any other JSON type is passed on for the tool's readers to
// refuse.
json chamar_ferramenta(Agente& agente, const json& corpo) {
  static const json kNenhum = json::object();
  const auto params_membro = corpo.find("params");
  const json& params = params_membro != corpo.end() ? *params_membro : kNenhum;
  std::string nome;
  const json* argumentos = &kNenhum;
  if (params.is_object()) {
    if (const auto n = params.find("name"); n != params.end() && n->is_string()) nome = n->get<std::string>();
    if (const auto a = params.find("arguments"); a != params.end()) argumentos = &*a;
  }
  auto valor = despachar_ferramenta(agente, nome, *argumentos);
  // Only the error code's text reaches the client; the error's details stay behind.
  if (!valor) return resultado_de_ferramenta(texto_do_codigo(valor.error().code), true);
  return resultado_de_ferramenta(escrever_json(*valor), false);
}

}  // namespace

// A non-object body, or one without an `id` (a notification), gets no answer at all:
// `std::nullopt`.
std::optional<json> tratar_mensagem(Agente& agente, const json& corpo) {
  if (!corpo.is_object()) return std::nullopt;
  const auto id = corpo.find("id");
  if (id == corpo.end()) return std::nullopt;

  const auto metodo = corpo.find("method");
  // A missing or non-string `method` is answered as an unknown method, with the request's id, not
  // as an invalid request.
  if (metodo == corpo.end() || !metodo->is_string()) return metodo_desconhecido(*id);
  const auto& nome = metodo->get_ref<const std::string&>();
  if (nome == "initialize") {
    return sucesso(*id, {{"capabilities", {{"tools", json::object()}}},
                         {"protocolVersion", kVersaoDoProtocolo},
                         {"serverInfo", {{"name", "corvalen"}, {"version", kVersaoDoPrograma}}}});
  }
  if (nome == "tools/list") {
    json ferramentas = json::array();
    for (auto& f : catalogo_de_ferramentas()) {
      ferramentas.push_back(
          {{"description", std::move(f.descricao)}, {"inputSchema", std::move(f.esquema)}, {"name", f.nome}});
    }
    return sucesso(*id, {{"tools", std::move(ferramentas)}});
  }
  if (nome == "tools/call") return sucesso(*id, chamar_ferramenta(agente, corpo));
  // Either side may ping the other, and the receiver must answer at once with an empty result: clients use
  // it as their health check.
  if (nome == "ping") return sucesso(*id, json::object());
  return metodo_desconhecido(*id);
}

json pedido_invalido() {
  return erro_do_protocolo(nullptr, -32600, "invalid request: the body must be one JSON-RPC object");
}

// Compact output with no indentation. Invalid UTF-8 in strings is replaced rather than making
// `dump` throw.
std::string escrever_json(const json& valor) {
  return valor.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace cvl::mcp
