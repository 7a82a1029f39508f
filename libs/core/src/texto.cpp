// The text helpers: Unicode white space, words, lossy UTF-8 and the system's error texts.
#include "cvl/core/texto.hpp"

#include <fmt/format.h>

#include <cstring>

namespace cvl {

// The listed code points and the range U+2000 through U+200A count as white space; anything else
// does not.
bool eh_espaco_branco(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Reads one code point from a non-empty s. On ill-formed input it returns U+FFFD with the bytes
// accepted before the fault, so the breaking byte is read again: E2 41 gives one invalid step,
// then 'A'.
PassoUtf8 decodificar_utf8(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1, true};

  // Length and the allowed range of the second byte, by the first byte (well-formed UTF-8 table).
  std::size_t n;
  // Narrowing the second byte's range rejects overlong forms after E0 and F0, surrogates after ED
  // and code points above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1 and F5 upwards never start a sequence; a lone continuation byte lands here too.
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return {0xFFFD, i, false};
    const unsigned char bi = b(i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (bi < min || bi > max) return {0xFFFD, i, false};
    // Each continuation adds six bits, e.g. C3 A9: cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (bi & 0x3F);
  }
  return {cp, n, true};
}

// Invalid bytes count as content. An all-white or empty input gives an empty view; " a b " gives
// "a b".
std::string_view aparar(std::string_view s) {
  std::size_t inicio = s.size();
  std::size_t fim = 0;
  for (std::size_t i = 0; i < s.size();) {
    const PassoUtf8 p = decodificar_utf8(s.substr(i));
    if (!(p.valido && eh_espaco_branco(p.cp))) {
      if (inicio == s.size()) inicio = i;
      fim = i + p.tamanho;
    }
    i += p.tamanho;
  }
  return inicio == s.size() ? std::string_view() : s.substr(inicio, fim - inicio);
}

// Words are split on valid white space only; invalid bytes stay inside words, and a run of white
// space gives no empty word.
std::vector<std::string_view> palavras(std::string_view s) {
  std::vector<std::string_view> resultado;
  std::size_t inicio = std::string_view::npos;
  std::size_t i = 0;
  for (; i < s.size();) {
    const PassoUtf8 p = decodificar_utf8(s.substr(i));
    const bool branco = p.valido && eh_espaco_branco(p.cp);
    if (branco && inicio != std::string_view::npos) {
      resultado.push_back(s.substr(inicio, i - inicio));
      inicio = std::string_view::npos;
    } else if (!branco && inicio == std::string_view::npos) {
      inicio = i;
    }
    i += p.tamanho;
  }
  if (inicio != std::string_view::npos) resultado.push_back(s.substr(inicio));
  return resultado;
}

std::string_view primeira_palavra(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const PassoUtf8 p = decodificar_utf8(s.substr(i));
    if (p.valido && eh_espaco_branco(p.cp)) return s.substr(0, i);
    i += p.tamanho;
  }
  return s;
}

// A CR is dropped only before an LF. "a\r\n\nb\n" gives a, empty, b: no empty line follows the
// final LF.
std::vector<std::string_view> linhas(std::string_view s) {
  std::vector<std::string_view> resultado;
  while (!s.empty()) {
    const std::size_t lf = s.find('\n');
    std::string_view linha = s.substr(0, lf);
    if (lf != std::string_view::npos && linha.ends_with('\r')) linha.remove_suffix(1);
    resultado.push_back(linha);
    s = lf == std::string_view::npos ? std::string_view() : s.substr(lf + 1);
  }
  return resultado;
}

bool eh_utf8_valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const PassoUtf8 p = decodificar_utf8(s.substr(i));
    if (!p.valido) return false;
    i += p.tamanho;
  }
  return true;
}

// Keeps the last maximo bytes, then drops leading continuation bytes so the tail starts on a
// character boundary; any remaining fault becomes U+FFFD.
std::string cauda_utf8(std::string_view s, std::size_t maximo) {
  if (s.size() > maximo) {
    s.remove_prefix(s.size() - maximo);
    while (!s.empty() && (static_cast<unsigned char>(s.front()) & 0xC0) == 0x80)
      s.remove_prefix(1);
  }
  return utf8_com_perdas(s);
}

std::string utf8_com_perdas(std::string_view s) {
  std::string resultado;
  resultado.reserve(s.size());
  // Well-formed runs go in whole: only an ill-formed sequence breaks one.
  std::size_t inicio_do_trecho = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const PassoUtf8 p = decodificar_utf8(s.substr(i));
    if (!p.valido) {
      resultado.append(s.substr(inicio_do_trecho, i - inicio_do_trecho));
      resultado.append("\xEF\xBF\xBD");
      inicio_do_trecho = i + p.tamanho;
    }
    i += p.tamanho;
  }
  resultado.append(s.substr(inicio_do_trecho));
  return resultado;
}

// Accepts one optional '+', then only ASCII digits; empty input, '-' or any other character gives
// nullopt.
std::optional<std::uint64_t> ler_decimal_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t valor = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digito = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying: with 1844674407370955161 read so far, digit 5 still fits (giving
    // UINT64_MAX) but 6 gives nullopt, since (UINT64_MAX - 6) / 10 is 1844674407370955160.
    if (valor > (UINT64_MAX - digito) / 10) return std::nullopt;
    valor = valor * 10 + digito;
  }
  return valor;
}

std::string texto_de_erro_do_sistema(int numero) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* mensagem = strerror_r(numero, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", mensagem, numero);
}

// Generic and system categories carry errno values and go through strerror_r; other categories use
// their own message.
std::string texto_de_erro_do_sistema(const std::error_code& erro) {
  if (erro.category() == std::generic_category() || erro.category() == std::system_category()) {
    return texto_de_erro_do_sistema(erro.value());
  }
  return erro.message();
}

}  // namespace cvl
