/*
 * Tests `escolha_de_pintura` and `recursos_desligados`. The first asks for CPU painting, setting
 * the Skia variable to "1", only when the device folder holds no render node and the user set no
 * value. The second turns off `AsyncOverflowScrolling` only when that variable is "1". Each case
 * builds a throwaway device folder and a fake environment lookup.
 */
#include "cvl/shell/pintura.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::shell {
namespace {

struct CasoDePintura {
  const char* nome;
  std::vector<std::string> nos;  // what the device folder holds; none: the folder is missing
  // Decides whether the folder is created; every case that lists nodes also sets this.
  bool pasta_existe;
  std::map<std::string, std::string> ambiente;
  bool pela_cpu;
};

constexpr const char* kCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

TEST(Pintura, PelaCpuSoSemNoDeRenderizacao) {
  const CasoDePintura casos[] = {
      {"sem pasta de dispositivos", {}, false, {}, true},
      {"pasta vazia", {}, true, {}, true},
      {"so o no do monitor", {"card0"}, true, {}, true},
      {"com no de renderizacao", {"card0", "renderD128"}, true, {}, false},
      {"so o no de renderizacao", {"renderD129"}, true, {}, false},
      // The user's own choice, either way, is left as it is.
      {"a gpu pedida", {}, true, {{kCpu, "0"}}, false},
      {"a cpu pedida", {"renderD128"}, true, {{kCpu, "1"}}, false},
  };
  for (const CasoDePintura& caso : casos) {
    SCOPED_TRACE(caso.nome);
    teste::PastaTemporaria raiz("cvl-pintura");
    std::filesystem::path dri = raiz / "dri";
    if (caso.pasta_existe) std::filesystem::create_directory(dri);
    for (const std::string& no : caso.nos)
      std::ofstream(dri / no).put('\n');
    // Stands in for the process environment: names absent from the case read as unset.
    auto ler = [&](const char* nome) -> std::optional<std::string> {
      auto it = caso.ambiente.find(nome);
      if (it == caso.ambiente.end()) return std::nullopt;
      return it->second;
    };
    auto escolha = escolha_de_pintura(dri, ler);
    // A value means a variable must be set; none means the choice is left alone, either because a
    // render node exists or because the user already chose.
    ASSERT_EQ(escolha.has_value(), caso.pela_cpu);
    if (escolha) {
      EXPECT_EQ(escolha->nome, kCpu);
      EXPECT_EQ(escolha->valor, "1");
    }
  }
}

// Painting by the CPU, areas that scroll do so in the page's layer; GPU painting keeps WebKit's features.
TEST(Pintura, RecursosDesligadosSoComPinturaPelaCpu) {
  const struct {
    const char* nome;
    std::optional<std::string> cpu;
    std::vector<std::string> desligados;
  } casos[] = {
      {"pela cpu", "1", {"AsyncOverflowScrolling"}},
      {"pela gpu", "0", {}},
      {"sem escolha", std::nullopt, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto ler = [&](const char* nome) -> std::optional<std::string> {
      // Only the CPU variable is answered; every other name reads as unset.
      return std::string_view(nome) == kCpu ? caso.cpu : std::nullopt;
    };
    EXPECT_EQ(recursos_desligados(ler), caso.desligados);
  }
}

}  // namespace
}  // namespace cvl::shell
