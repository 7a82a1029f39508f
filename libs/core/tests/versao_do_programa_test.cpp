#include "cvl/core/versao_do_programa.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace cvl {
namespace {

TEST(Versao, IsThreeNumbers) {
  EXPECT_TRUE(std::regex_match(std::string(kVersaoDoPrograma), std::regex(R"(\d+\.\d+\.\d+)")))
      << kVersaoDoPrograma;
}

// The front end is built apart from CMake, so its package carries the number itself.
TEST(Versao, TheFrontEndsPackageCarriesTheSameNumber) {
  for (const char* arquivo : {"/apps/desktop/ui/package.json", "/apps/desktop/ui/package-lock.json"}) {
    std::ifstream entrada(std::string(CVL_SOURCE_DIR) + arquivo);
    ASSERT_TRUE(entrada) << arquivo;
    std::stringstream texto;
    texto << entrada.rdbuf();
    const std::string conteudo = texto.str();
    std::smatch achado;
    // The first "version" of either file is the package's own.
    ASSERT_TRUE(std::regex_search(conteudo, achado, std::regex(R"re("version"\s*:\s*"([^"]*)")re")))
        << arquivo;
    EXPECT_EQ(achado[1].str(), kVersaoDoPrograma) << arquivo;
  }
}

}  // namespace
}  // namespace cvl
