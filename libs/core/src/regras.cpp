// The small input rules: statements read-only or not, device and package ids, limits, the grouping by app.
#include "cvl/core/regras.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cvl/core/texto.hpp"

namespace cvl {
namespace {

bool letra_ascii(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool digito_ascii(char c) {
  return c >= '0' && c <= '9';
}

// The first part must start with an ASCII letter and may not hold '-'; later parts may also start
// with a digit, '_' or '-'. Only ASCII letters, digits and '_' pass otherwise.
bool parte_valida(std::string_view parte, bool primeira) {
  if (parte.empty()) return false;
  if (primeira && !letra_ascii(parte.front())) return false;
  for (const char c : parte) {
    const bool ok = letra_ascii(c) || digito_ascii(c) || c == '_' || (!primeira && c == '-');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<Instrucao, ErroDeEntrada> classificar_instrucao(std::string_view texto) {
  const std::string_view aparado = aparar(texto);
  if (aparado.empty()) return std::unexpected(ErroDeEntrada{ErroDeEntrada::Caso::InstrucaoVazia, {}});

  // Only ASCII a-z are upper-cased: a full-width "ｓｅｌｅｃｔ" or "ſelect" must not pass as SELECT.
  std::string palavra(primeira_palavra(aparado));
  for (char& c : palavra) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Only the first word decides: "select*from t" yields the word SELECT*FROM and is treated as
  // writing, while "Select 1" is read-only.
  const bool leitura =
      palavra == "SELECT" || palavra == "WITH" || palavra == "PRAGMA" || palavra == "EXPLAIN";
  // The stored SQL is the trimmed text, not the original.
  return Instrucao{.sql = std::string(aparado), .somente_leitura = leitura};
}

std::expected<std::string, ErroDeEntrada> validar_aparelho(std::string_view texto) {
  const std::string_view aparado = aparar(texto);
  if (aparado.empty()) return std::unexpected(ErroDeEntrada{ErroDeEntrada::Caso::AparelhoVazio, {}});
  return std::string(aparado);
}

std::expected<std::string, ErroDeEntrada> validar_pacote(std::string_view texto) {
  const std::string_view nome = aparar(texto);
  bool valido = true;
  std::size_t partes = 0;
  std::size_t inicio = 0;
  // Splits on '.' until a part fails or none is left, e.g. com.my-app passes, while com, com..x
  // and 1com.x fail (one part, an empty part, a digit first).
  while (valido) {
    const std::size_t ponto = nome.find('.', inicio);
    const std::string_view parte =
        nome.substr(inicio, ponto == std::string_view::npos ? nome.npos : ponto - inicio);
    valido = parte_valida(parte, partes == 0);
    ++partes;
    if (ponto == std::string_view::npos) break;
    inicio = ponto + 1;
  }
  // The error keeps the untrimmed input.
  if (!valido || partes < 2) {
    return std::unexpected(ErroDeEntrada{ErroDeEntrada::Caso::PacoteInvalido, std::string(texto)});
  }
  return std::string(nome);
}

// Accepts 1 through kLimiteMaximoDePagina inclusive.
Resultado<void> validar_limite(std::uint64_t limite) {
  if (limite == 0) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument, "limite de pagina zero"));
  }
  if (limite > kLimiteMaximoDePagina) {
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, fmt::format("limite acima de {}", kLimiteMaximoDePagina)));
  }
  return {};
}

// exigir_leitura and exigir_escrita are exact opposites on somente_leitura, each pointing to the
// other tool in its message.
Resultado<void> exigir_leitura(const Instrucao& instrucao) {
  if (!instrucao.somente_leitura) {
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, "instrucao de escrita: use a ferramenta escrever"));
  }
  return {};
}

Resultado<void> exigir_escrita(const Instrucao& instrucao) {
  if (instrucao.somente_leitura) {
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, "instrucao de leitura: use a ferramenta consultar"));
  }
  return {};
}

// Groups keep the order in which each packageId first appears and each group keeps input order,
// e.g. a1, b1, a2 gives [a: a1, a2], [b: b1]; the linear search makes it quadratic in the number
// of groups.
std::vector<std::pair<std::string, std::vector<DatabaseRef>>> agrupar_por_aplicativo(
    std::vector<DatabaseRef> bancos) {
  std::vector<std::pair<std::string, std::vector<DatabaseRef>>> grupos;
  for (DatabaseRef& banco : bancos) {
    auto it = std::find_if(grupos.begin(), grupos.end(),
                           [&](const auto& grupo) { return grupo.first == banco.packageId; });
    if (it == grupos.end()) {
      grupos.emplace_back(banco.packageId, std::vector<DatabaseRef>{});
      it = std::prev(grupos.end());
    }
    // The input is taken by value, so its elements can be moved out.
    it->second.push_back(std::move(banco));
  }
  return grupos;
}

}  // namespace cvl
