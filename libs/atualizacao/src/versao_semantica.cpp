// The reading of semantic versions and their order of precedence.
#include "cvl/atualizacao/versao_semantica.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace cvl::atualizacao {
namespace {

bool so_digitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identificador_valido(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> numero(std::string_view s) {
  // Leading zeros such as "01" are refused, while "0" alone is accepted. from_chars fails on
  // values past uint64, so "18446744073709551616" gives nullopt rather than wrapping.
  if (!so_digitos(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [fim, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || fim != s.data() + s.size()) return std::nullopt;
  return n;
}

// Splits at every separator and keeps empty pieces. "1..2" gives "1", "", "2", and "" gives one
// empty piece; the validators then refuse those pieces.
std::vector<std::string_view> partes(std::string_view s, char separador) {
  std::vector<std::string_view> saida;
  for (;;) {
    auto p = s.find(separador);
    saida.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return saida;
    s.remove_prefix(p + 1);
  }
}

// Numeric identifiers rank below alphanumeric ones, and two alphanumeric ones compare byte by byte
// in ASCII order.
std::strong_ordering comparar_campo(const std::string& a, const std::string& b) {
  const bool na = so_digitos(a);
  const bool nb = so_digitos(b);
  if (na && nb) {
    // Equal-length digit strings without leading zeros compare as text; a longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

// Build metadata plays no part, so 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering operator<=>(const Versao& a, const Versao& b) {
  if (auto c = a.maior <=> b.maior; c != 0) return c;
  if (auto c = a.menor <=> b.menor; c != 0) return c;
  if (auto c = a.correcao <=> b.correcao; c != 0) return c;
  const bool pa = !a.pre_lancamento.empty();
  const bool pb = !b.pre_lancamento.empty();
  // A release outranks its own pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (pa != pb) return pa ? std::strong_ordering::less : std::strong_ordering::greater;
  const std::size_t n = std::min(a.pre_lancamento.size(), b.pre_lancamento.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = comparar_campo(a.pre_lancamento[i], b.pre_lancamento[i]); c != 0) return c;
  }
  // When all shared fields match, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_lancamento.size() <=> b.pre_lancamento.size();
}

// Peels the text from the right. First the build part after the first '+' comes off, then the
// pre-release after the first '-' of what remains, and exactly three numeric core fields must be
// left. For example "1.2.3-rc.1+b5" gives core 1.2.3, pre-release {rc, 1} and build b5.
std::optional<Versao> ler_versao(std::string_view texto) {
  Versao v;
  if (auto mais = texto.find('+'); mais != std::string_view::npos) {
    std::string_view construcao = texto.substr(mais + 1);
    for (auto campo : partes(construcao, '.')) {
      if (!identificador_valido(campo)) return std::nullopt;
    }
    v.construcao = std::string(construcao);
    texto = texto.substr(0, mais);
  }
  if (auto traco = texto.find('-'); traco != std::string_view::npos) {
    for (auto campo : partes(texto.substr(traco + 1), '.')) {
      // Build fields may have leading zeros; numeric pre-release fields may not.
      if (!identificador_valido(campo) || (so_digitos(campo) && campo.size() > 1 && campo[0] == '0')) {
        return std::nullopt;
      }
      v.pre_lancamento.emplace_back(campo);
    }
    texto = texto.substr(0, traco);
  }
  auto nucleo = partes(texto, '.');
  if (nucleo.size() != 3) return std::nullopt;
  auto maior = numero(nucleo[0]);
  auto menor = numero(nucleo[1]);
  auto correcao = numero(nucleo[2]);
  if (!maior || !menor || !correcao) return std::nullopt;
  v.maior = *maior;
  v.menor = *menor;
  v.correcao = *correcao;
  return v;
}

}  // namespace cvl::atualizacao
