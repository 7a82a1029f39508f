#include "cvl/core/fnv.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace cvl {
namespace {

// The published test vectors of FNV-1a 64: a working folder's name depends on these exact values.
TEST(Fnv1a64, MatchesThePublishedVectors) {
  struct Caso {
    std::string_view entrada;
    std::uint64_t esperado;
  };
  const Caso casos[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      {std::string_view("\0", 1), 0xaf63bd4c8601b7dfULL},
  };
  for (const auto& c : casos)
    EXPECT_EQ(fnv1a_64(c.entrada), c.esperado) << c.entrada;
  static_assert(fnv1a_64("a") == 0xaf63dc4c8601ec8cULL);
}

TEST(Fnv1a64, ReadsBytesAsUnsigned) {
  // 0xff must hash as 255, not as a negative char.
  EXPECT_NE(fnv1a_64("\xff"), fnv1a_64("\x7f"));
  EXPECT_EQ(fnv1a_64("\xff"), (0xcbf29ce484222325ULL ^ 0xffULL) * 0x100000001b3ULL);
}

}  // namespace
}  // namespace cvl
