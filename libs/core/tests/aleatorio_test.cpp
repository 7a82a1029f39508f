/*
 * Calls uuid_v4 200 times and checks that each result is 36 lower-case characters in version-4
 * form, with variant digit 8, 9, a or b, and that all 200 differ.
 */
#include "cvl/core/aleatorio.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace cvl {
namespace {

TEST(Aleatorio, UuidsAreVersionFourLowerCaseAndDistinct) {
  const std::regex forma("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> vistos;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, forma)) << id;
    vistos.insert(id);
  }
  EXPECT_EQ(vistos.size(), 200u);
}

}  // namespace
}  // namespace cvl
