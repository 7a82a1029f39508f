// The choice of how WebKit paints, from the render nodes the machine has.
#include "cvl/shell/pintura.hpp"

#include <system_error>

namespace cvl::shell {

namespace {
constexpr const char* kPinturaPelaCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}

// Looks for any entry named "renderD…". An error while opening or advancing the listing ends the
// scan with false, so a missing folder counts as having no render node.
bool ha_no_de_renderizacao(const std::filesystem::path& pasta) {
  std::error_code erro;
  for (std::filesystem::directory_iterator it(pasta, erro), fim; !erro && it != fim; it.increment(erro)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

std::optional<VariavelDeAmbiente> escolha_de_pintura(const std::filesystem::path& pasta_dri,
                                                     const LerAmbiente& ler) {
  // A value the caller already gave for the variable is kept untouched. With a render node present
  // nothing is set; otherwise CPU painting is switched on with "1".
  if (ler(kPinturaPelaCpu) || ha_no_de_renderizacao(pasta_dri)) return std::nullopt;
  return VariavelDeAmbiente{kPinturaPelaCpu, "1"};
}

std::vector<std::string> recursos_desligados(const LerAmbiente& ler) {
  // Only the exact value "1" turns this feature off.
  if (ler(kPinturaPelaCpu) == "1") return {"AsyncOverflowScrolling"};
  return {};
}

}  // namespace cvl::shell
