// The checks of a POST to "/mcp" and the answers they give.
#include "endpoint.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "cvl/core/json.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/mcp/protocolo.hpp"

namespace cvl::mcp {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

constexpr std::string_view kTextoPlano = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kFalhaDoCorpo = "Failed to buffer the request body: ";

// RFC 9110 token characters.
bool eh_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t fim_do_token(std::string_view s, std::size_t i) {
  while (i < s.size() && eh_tchar(s[i]))
    ++i;
  return i;
}

std::size_t pular_brancos(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
    ++i;
  return i;
}

// A media type, "type/subtype" with optional "; name=value" parameters, is JSON when it is application/json
// or an application type with the suffix "+json", in any case.
bool eh_tipo_json(std::string_view v) {
  const std::size_t fim_tipo = fim_do_token(v, 0);
  if (fim_tipo == 0 || fim_tipo >= v.size() || v[fim_tipo] != '/') return false;
  const std::size_t fim_sub = fim_do_token(v, fim_tipo + 1);
  if (fim_sub == fim_tipo + 1) return false;
  const std::string_view tipo = v.substr(0, fim_tipo);
  const std::string_view sub = v.substr(fim_tipo + 1, fim_sub - fim_tipo - 1);

  std::size_t i = pular_brancos(v, fim_sub);
  while (i < v.size()) {
    if (v[i] != ';') return false;
    i = pular_brancos(v, i + 1);
    const std::size_t fim_nome = fim_do_token(v, i);
    if (fim_nome == i || fim_nome >= v.size() || v[fim_nome] != '=') return false;
    i = fim_nome + 1;
    if (i < v.size() && v[i] == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        if (v[i] == '\\') ++i;
      }
      if (i >= v.size()) return false;
      ++i;
    } else {
      const std::size_t fim_valor = fim_do_token(v, i);
      if (fim_valor == i) return false;
      i = fim_valor;
    }
    i = pular_brancos(v, i);
  }

  const bool sufixo_json = sub.size() > 5 && boost::beast::iequals(sub.substr(sub.size() - 5), "+json");
  return boost::beast::iequals(tipo, "application") && (boost::beast::iequals(sub, "json") || sufixo_json);
}

bool eh_branco(char c) {
  return c == ' ' || c == '\t';
}

// The first field `nome` (any case) of a raw header block, as sent: leading blanks skipped, nothing trimmed
// at its end, continuation lines kept with their line breaks.
std::optional<std::string_view> campo_cru(std::string_view cabecalho, std::string_view nome) {
  std::size_t linha = cabecalho.find("\r\n");
  if (linha == std::string_view::npos) return std::nullopt;
  linha += 2;
  while (linha < cabecalho.size()) {
    std::size_t fim = cabecalho.find("\r\n", linha);
    if (fim == std::string_view::npos || fim == linha) break;
    const std::string_view texto = cabecalho.substr(linha, fim - linha);
    const std::size_t dois_pontos = texto.find(':');
    if (!eh_branco(texto.front()) && dois_pontos != std::string_view::npos &&
        boost::beast::iequals(texto.substr(0, dois_pontos), nome)) {
      const std::size_t inicio = pular_brancos(cabecalho, linha + dois_pontos + 1);
      while (fim + 2 < cabecalho.size() && eh_branco(cabecalho[fim + 2])) {
        fim = cabecalho.find("\r\n", fim + 2);
      }
      return cabecalho.substr(inicio, fim - inicio);
    }
    linha = fim + 2;
  }
  return std::nullopt;
}

// Compares every byte whatever the first difference, so the time taken tells nothing about the token.
bool iguais_em_tempo_constante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diferenca = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diferenca |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diferenca == 0;
}

bool autorizado(std::optional<std::string_view> valor, std::string_view token) {
  if (!valor) return false;
  for (const char c : *valor) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  constexpr std::string_view kPrefixo = "Bearer ";
  if (!valor->starts_with(kPrefixo)) return false;
  return iguais_em_tempo_constante(valor->substr(kPrefixo.size()), token);
}

// Refuses requests made by a page of another site (a foreign Origin) or sent to a name that merely resolves
// to this machine (DNS rebinding: a foreign Host).
bool chamada_local(const EstadoDaRota& rota, const Pedido& pedido) {
  const std::string porta = std::to_string(rota.porta);
  const std::string host_ip = "127.0.0.1:" + porta;
  const std::string host_nome = "localhost:" + porta;
  bool tem_host = false;
  for (const auto& campo : pedido) {
    const auto valor = campo.value();
    if (campo.name() == http::field::host) {
      tem_host = true;
      // Host names compare without regard to case.
      if (!boost::beast::iequals(valor, host_ip) && !boost::beast::iequals(valor, host_nome)) return false;
    } else if (campo.name() == http::field::origin) {
      if (valor != "http://" + host_ip && valor != "http://" + host_nome) return false;
    }
  }
  return tem_host;
}

Resposta texto_plano(unsigned status, std::string_view corpo) {
  return {status, utf8_com_perdas(corpo), kTextoPlano};
}

// The body as JSON; a failure's text goes back to the client that sent the body, so it may quote it. The
// JSON reader would skip a byte-order mark: it is refused here.
std::expected<json, std::string> ler_corpo(std::string_view corpo) {
  if (corpo.starts_with("\xEF\xBB\xBF"))
    return std::unexpected("byte order mark before the JSON value at byte 0");
  auto lido = ler_json(corpo);
  if (lido) return std::move(*lido);
  if (lido.error().tipo == FalhaDoJson::Tipo::aninhamento) {
    return std::unexpected("nesting deeper than " + std::to_string(kProfundidadeMaximaDoJson) +
                           " levels at byte " + std::to_string(lido.error().byte));
  }
  return std::unexpected(std::move(lido.error().do_leitor));
}

// The value of the first "MCP-Protocol-Version" field, without the blanks that may follow it.
std::optional<std::string_view> versao_pedida(std::string_view cabecalho) {
  std::optional<std::string_view> versao = campo_cru(cabecalho, "mcp-protocol-version");
  while (versao && !versao->empty() && eh_branco(versao->back()))
    versao->remove_suffix(1);
  return versao;
}

std::string versoes_aceitas() {
  std::string lista;
  for (const std::string_view versao : kVersoesAceitas) {
    if (!lista.empty()) lista += ", ";
    lista += versao;
  }
  return lista;
}

}  // namespace

std::optional<Resposta> verificar_cabecalho(const EstadoDaRota& rota, const Pedido& pedido,
                                            boost::optional<std::uint64_t> tamanho_declarado) {
  if (!chamada_local(rota, pedido)) return Resposta{403, "", ""};

  std::string_view caminho = pedido.target();
  caminho = caminho.substr(0, caminho.find('?'));
  if (caminho != "/mcp") return Resposta{404, "", ""};
  if (pedido.method_string() != "POST") return Resposta{405, "", ""};

  const auto tipo = pedido.find(http::field::content_type);
  if (tipo == pedido.end() || !eh_tipo_json(tipo->value())) {
    return texto_plano(415, "Expected request with `Content-Type: application/json`");
  }
  if (tamanho_declarado && *tamanho_declarado > kLimiteDoCorpo) return recusa_de_corpo_grande();
  return std::nullopt;
}

Resposta recusa_de_corpo_grande() {
  return texto_plano(413, std::string(kFalhaDoCorpo) + "length limit exceeded");
}

Resposta falha_ao_ler_corpo(std::string_view motivo) {
  return texto_plano(400, std::string(kFalhaDoCorpo) + std::string(motivo));
}

Resposta atender_mcp(const EstadoDaRota& rota, std::string_view cabecalho_cru, std::string_view corpo) {
  auto mensagem = ler_corpo(corpo);
  if (!mensagem) return texto_plano(400, "Failed to parse the request body as JSON: " + mensagem.error());
  if (!autorizado(campo_cru(cabecalho_cru, "authorization"), rota.token)) return {401, "null", kJson};
  // A client that speaks a version we do not would read our answers wrongly; one that sends no header (the
  // "initialize" itself, older clients) is taken at its word.
  if (const auto versao = versao_pedida(cabecalho_cru);
      versao && std::ranges::find(kVersoesAceitas, *versao) == std::end(kVersoesAceitas)) {
    return texto_plano(400, "Bad Request: unsupported MCP-Protocol-Version: " + std::string(*versao) +
                                " (supported: " + versoes_aceitas() + ")");
  }
  if (!mensagem->is_object()) return {400, escrever_json(pedido_invalido()), kJson};
  const auto resposta = tratar_mensagem(*rota.agente, *mensagem);
  if (!resposta) return {202, "", ""};
  return {200, escrever_json(*resposta), kJson};
}

}  // namespace cvl::mcp
