/*
 * Pins the text helpers of cvl core: trimming and word splitting by Unicode White_Space code
 * points, cutting text into lines, lossy UTF-8 decoding, strict unsigned decimal parsing and the
 * display text of system errors. Most tests walk a table of input and expected output under
 * SCOPED_TRACE, so a failure names the input that caused it.
 */
#include "cvl/core/texto.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace cvl {
namespace {

using Linhas = std::vector<std::string_view>;

TEST(Aparar, WorksByCodePoint) {
  struct Caso {
    std::string texto;
    std::string esperado;
  };
  const Caso casos[] = {
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc \r\n", "abc"},
      // "à" ends in 0xA0, the second byte of U+00A0: a byte-wise trimmer would cut it.
      {"voil\u00e0", "voil\u00e0"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085x\u00a0", "x"},
      // U+200B (zero width space) and U+FEFF are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      {"", ""},
      {" \u3000 ", ""},
      // Invalid bytes are never white space, and stay as they are.
      {" \xff\xa0 ", "\xff\xa0"},
      {"\xc2", "\xc2"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(aparar(c.texto), c.esperado);
  }
}

TEST(Palavras, RunsOfWhiteSpaceAreOneSeparator) {
  // Two no-break spaces count as one separator, and the trailing "\n" adds no empty word.
  EXPECT_EQ(palavras("  a  b\u00a0\u00a0c\n"), (Linhas{"a", "b", "c"}));
  EXPECT_EQ(palavras(""), Linhas{});
  EXPECT_EQ(palavras(" \t "), Linhas{});
  EXPECT_EQ(palavras("\u00e0 \u00e0"), (Linhas{"\u00e0", "\u00e0"}));
  // The first word stops at U+00A0 as well as at ASCII blanks.
  EXPECT_EQ(primeira_palavra("select\u00a0*"), "select");
  EXPECT_EQ(primeira_palavra("abc"), "abc");
}

// "\r" ends a line only right before "\n"; a final "\n" adds no empty line, but an empty line
// between two others is kept.
TEST(Linhas, CrBeforeLfBelongsToTheLineEnd) {
  struct Caso {
    std::string_view texto;
    Linhas esperado;
  };
  // For example "a\r\r\n" loses only its last "\r\n", so the line keeps one "\r".
  const Caso casos[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.texto));
    EXPECT_EQ(linhas(c.texto), c.esperado);
  }
}

// r is U+FFFD encoded in UTF-8; each maximal ill-formed subpart becomes exactly one of it.
TEST(Utf8ComPerdas, EachMaximalSubpartBecomesOneReplacement) {
  const std::string r = "\xef\xbf\xbd";
  struct Caso {
    std::string entrada;
    std::string saida;
  };
  // In "\xf1\x80\x80\xe1\x80\xc2", F1 80 80 is a cut four-byte prefix (one r), E1 80 a cut
  // three-byte prefix (one r), and the lone C2 at the end a third r.
  const Caso casos[] = {
      {"abc \u00e9\u4e2d\U0001f600", "abc \u00e9\u4e2d\U0001f600"},
      {"\xff", r},
      {"a\x80z", "a" + r + "z"},
      {"\xc0\xaf", r + r},          // overlong lead bytes are never valid
      {"\xe0\x80\x80", r + r + r},  // E0 needs A0..BF next
      {"\xed\xa0\x80", r + r + r},  // surrogates
      {"\xe4\xb8", r},              // truncated three-byte sequence: one subpart
      {"\xe4\xb8z", r + "z"},
      {"\xf0\x9f\x98", r},                  // truncated four-byte sequence
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xf1\x80\x80\xe1\x80\xc2", r + r + r},
      {"", ""},
      {"\u00e9\xff\u4e2dz\x80", "\u00e9" + r + "\u4e2dz" + r},  // well-formed text on both sides of a fault
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(utf8_com_perdas(c.entrada), c.saida);
  }
}

// Only an optional "+" followed by decimal digits is accepted; leading zeros are fine, but blanks,
// "-", hex, exponents and values past UINT64_MAX give none.
TEST(LerU64, IsStrict) {
  struct Caso {
    const char* texto;
    std::optional<std::uint64_t> valor;
  };
  // The largest accepted value is UINT64_MAX; one more overflows and gives none.
  const Caso casos[] = {
      {"0", 0},
      {"+7", 7},
      {"000123", 123},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\n", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(ler_decimal_u64(c.texto), c.valor);
  }
}

// The expected text is the C library's message for the errno, followed by its number in
// parentheses.
TEST(ErroDoSistema, DisplayTextHasTheNumber) {
  EXPECT_EQ(texto_de_erro_do_sistema(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(texto_de_erro_do_sistema(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace cvl
