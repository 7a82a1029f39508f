/*
 * Runs verificar_dialeto over a table of SQL texts and checks two things for each: whether a TOP
 * clause after SELECT is recognised, and which LIMIT rewrite is suggested. Some rows are
 * recognised but get no suggestion, such as a parenthesised count with a space before it or a word
 * instead of a number. Others must not match at all, including a glued parenthesis, a WITH prefix,
 * an UPDATE and a full-width letter.
 */
#include "cvl/core/dialeto.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cvl {
namespace {

// One row holds the input text, whether any result is expected, and the suggestion expected when a
// result is found.
struct Caso {
  const char* texto;
  bool top;
  std::optional<std::string> sugestao;
};

TEST(Dialeto, RecognisesTopAndBuildsTheLimitForm) {
  const Caso casos[] = {
      {"SELECT TOP 10 nome FROM clientes", true, "SELECT nome FROM clientes LIMIT 10"},
      {"select top 5 * from t order by x desc", true, "select * from t order by x desc LIMIT 5"},
      {"  \t\nSeLeCt\n\tToP\t7 a FROM b  ", true, "  \t\nSeLeCt a FROM b LIMIT 7"},
      {"SELECTTOP 3 a FROM b", true, "SELECT a FROM b LIMIT 3"},
      // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are white space.
      {"SELECT\u3000TOP\u00a042 a", true, "SELECT a LIMIT 42"},
      {"SELECT TOP 10", true, "SELECT LIMIT 10"},
      {"select top (5) * from t", true, std::nullopt},
      {"SELECT top FROM nope", true, std::nullopt},
      {"SELECT TOP 1a FROM t", true, "SELECTa FROM t LIMIT 1"},
      {"select top(5) * from t", false, std::nullopt},
      {"SELECT TOP", false, std::nullopt},
      {"SELECT topo FROM t", false, std::nullopt},
      {"SELECT a FROM t", false, std::nullopt},
      {"WITH x AS (SELECT TOP 1 a) SELECT 1", false, std::nullopt},
      {"UPDATE t SET top = 1", false, std::nullopt},
      // Only ASCII letters fold: a full-width letter is not "t".
      {"SELECT \uff34OP 1 a", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.texto);
    const std::optional<DialetoTop> achado = verificar_dialeto(caso.texto);
    // ASSERT leaves the whole test on a mismatch, so achado is dereferenced below only when its
    // presence agrees with caso.top.
    ASSERT_EQ(achado.has_value(), caso.top);
    if (achado) {
      EXPECT_EQ(achado->sugestao, caso.sugestao);
    }
  }
}

}  // namespace
}  // namespace cvl
