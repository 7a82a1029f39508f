/*
 * Tests `ler_versao`, which parses strict semantic versions into a `Versao` that keeps its
 * pre-release identifiers and build metadata, along with the ordering between versions. The tests
 * check the full precedence order, that build metadata is ignored when comparing, and which texts
 * are accepted or refused.
 */
#include "cvl/atualizacao/versao_semantica.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvl::atualizacao {
namespace {

// On a parse failure it records the failure and returns a default `Versao`, so one bad entry fails
// the test without throwing from `value()`.
Versao v(const char* texto) {
  auto lida = ler_versao(texto);
  EXPECT_TRUE(lida.has_value()) << texto;
  return lida.value_or(Versao{});
}

// The list checks that numeric identifiers compare as numbers (2 before 10) and come before
// alphanumeric ones, that a shorter identifier list comes first (alpha before alpha.1), and that
// any pre-release comes before its release. The largest 64-bit major number is accepted.
TEST(Versao, PrecedenceFollowsTheSemanticVersionOrder) {
  // Each is lower than the next.
  const std::vector<const char*> ordem = {
      "0.1.2",      "0.1.3-0",      "0.1.3-1",       "0.1.3-2",
      "0.1.3-10",   "0.1.3-alpha",  "0.1.3-alpha.1", "0.1.3-alpha.beta",
      "0.1.3-beta", "0.1.3-beta.2", "0.1.3-beta.11", "0.1.3-rc.1",
      "0.1.3",      "0.1.4",        "0.2.0",         "0.10.0",
      "1.0.0",      "2.0.0",        "10.0.0",        "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < ordem.size(); ++i) {
    // Each pair is checked both ways, so `<` and `>` must agree.
    EXPECT_LT(v(ordem[i]), v(ordem[i + 1])) << ordem[i] << " < " << ordem[i + 1];
    EXPECT_GT(v(ordem[i + 1]), v(ordem[i])) << ordem[i + 1] << " > " << ordem[i];
  }
}

TEST(Versao, BuildMetadataIsKeptButIgnoredInTheOrder) {
  EXPECT_EQ(v("1.2.3+abc"), v("1.2.3"));
  EXPECT_EQ(v("1.2.3+abc"), v("1.2.3+def.9"));
  // A pre-release stays lower than its release even when both carry build metadata.
  EXPECT_LT(v("1.2.3-rc.1+b.2"), v("1.2.3+a"));
  EXPECT_EQ(v("1.2.3-rc.1+build-7").construcao, "build-7");
  EXPECT_EQ(v("1.2.3-rc.1+build-7").pre_lancamento, (std::vector<std::string>{"rc", "1"}));
}

TEST(Versao, OnlyStrictVersionsAreRead) {
  // Refused: missing parts, extra parts, surrounding characters, leading zeros in numeric parts,
  // empty identifiers, underscores, a major one past the 64-bit limit, and a second `+`.
  for (const char* texto : {"",
                            "1",
                            "1.2",
                            "1.2.3.4",
                            "v1.2.3",
                            " 1.2.3",
                            "1.2.3 ",
                            "01.2.3",
                            "1.02.3",
                            "1.2.03",
                            "1.2.3-",
                            "1.2.3-01",
                            "1.2.3-a..b",
                            "1.2.3+",
                            "1.2.3+a..b",
                            "1.2.3-a_b",
                            "1.-2.3",
                            "a.b.c",
                            "18446744073709551616.0.0",
                            "1.2.3-rc.1+b+c"}) {
    EXPECT_FALSE(ler_versao(texto).has_value()) << '"' << texto << '"';
  }
  // Accepted: `0a` is alphanumeric, so its leading zero is allowed, and build metadata such as
  // `007` may have leading zeros.
  for (const char* texto : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-x-y.z", "1.2.3+007", "1.2.3-rc.1+b.c"}) {
    EXPECT_TRUE(ler_versao(texto).has_value()) << texto;
  }
}

}  // namespace
}  // namespace cvl::atualizacao
