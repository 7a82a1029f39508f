#include "cvl/shell/idiomas.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace cvl::shell {
namespace {

struct CasoDeIdiomas {
  std::map<std::string, std::string> ambiente;
  std::vector<std::string> esperado;
};

TEST(Idiomas, VemDoAmbienteDaLocalidade) {
  const CasoDeIdiomas casos[] = {
      {{}, {}},
      {{{"LANG", "pt_BR.UTF-8"}}, {"pt-BR"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
      {{{"LANG", "de_DE@euro"}}, {"de-DE"}},
      // LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty one counts as unset.
      {{{"LC_ALL", "es_ES.UTF-8"}, {"LC_MESSAGES", "pt_PT.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"es-ES"}},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "pt_PT.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"pt-PT"}},
      // LANGUAGE lists the order, then the locale itself; repeats go.
      {{{"LANGUAGE", "pt_BR:pt:en"}, {"LANG", "pt_BR.UTF-8"}}, {"pt-BR", "pt", "en"}},
      {{{"LANGUAGE", "es_419::en_US"}, {"LANG", "fr_FR.UTF-8"}}, {"es-419", "en-US", "fr-FR"}},
      // With the "C" locale LANGUAGE is not used, as the C library does.
      {{{"LANGUAGE", "pt_BR"}, {"LANG", "C"}}, {}},
      {{{"LANGUAGE", "pt_BR"}}, {}},
      // Names that are no language tag are left out.
      {{{"LANG", "en US"}}, {}},
      {{{"LANGUAGE", "_x:en"}, {"LANG", "en_GB"}}, {"en", "en-GB"}},
  };
  for (const CasoDeIdiomas& caso : casos) {
    auto ler = [&](const char* nome) -> std::optional<std::string> {
      auto it = caso.ambiente.find(nome);
      if (it == caso.ambiente.end()) return std::nullopt;
      return it->second;
    };
    std::string descricao;
    for (const auto& [k, v] : caso.ambiente)
      descricao += fmt::format("{}={} ", k, v);
    EXPECT_EQ(idiomas_preferidos(ler), caso.esperado) << descricao;
  }
}

}  // namespace
}  // namespace cvl::shell
