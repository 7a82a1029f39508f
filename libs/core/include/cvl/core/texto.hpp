// Text helpers shared by the whole backend: trimming and cutting into words by the Unicode White_Space
// property, cutting command output into lines, lossy UTF-8 decoding, strict number parsing and the display
// text of an operating-system error. All are pure functions of their arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace cvl {

// True for the code points of the Unicode White_Space property.
bool eh_espaco_branco(char32_t cp);

// One step of UTF-8 decoding at the start of `s` (which must not be empty). An ill-formed sequence yields
// `valido == false` and the length of its maximal subpart (at least 1), as the Unicode standard counts it.
struct PassoUtf8 {
  char32_t cp;
  std::size_t tamanho;
  bool valido;
};
PassoUtf8 decodificar_utf8(std::string_view s);

// `s` without its leading and trailing white space. Works by code point: bytes of an ill-formed sequence are
// never white space, and a multi-byte character is never cut.
std::string_view aparar(std::string_view s);

// The words of `s`: runs of non-white-space separated by runs of white space.
std::vector<std::string_view> palavras(std::string_view s);

// The characters from the start of `s` up to its first white space (all of `s` when it has none).
std::string_view primeira_palavra(std::string_view s);

// The lines of `s`, cut at "\n"; a "\r" before the "\n" belongs to the line end. The last line needs no "\n";
// an empty text has no lines.
std::vector<std::string_view> linhas(std::string_view s);

// True when `s` is well-formed UTF-8 throughout.
bool eh_utf8_valido(std::string_view s);

// `s` as valid UTF-8: each ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string utf8_com_perdas(std::string_view s);

// The last `maximo` bytes of `s` at most, as `utf8_com_perdas` gives them; a character cut at the start goes
// whole. For the end of a child's stderr kept in an error.
std::string cauda_utf8(std::string_view s, std::size_t maximo);

// An unsigned 64-bit decimal: an optional "+", then one or more digits, nothing else, no overflow.
std::optional<std::uint64_t> ler_decimal_u64(std::string_view s);

// The display text of an operating-system error number: "No such file or directory (os error 2)".
std::string texto_de_erro_do_sistema(int numero);
// The same for an error code of the system; one of our own categories gives its own text.
std::string texto_de_erro_do_sistema(const std::error_code& erro);

}  // namespace cvl
