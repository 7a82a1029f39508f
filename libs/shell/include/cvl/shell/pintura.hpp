// How WebKit paints the page on a machine without a GPU it could use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cvl/shell/idiomas.hpp"

namespace cvl::shell {

// One environment variable to set before WebKit starts.
struct VariavelDeAmbiente {
  std::string nome;
  std::string valor;
};

// Whether `pasta` (normally /dev/dri) holds a render node ("renderD128", ...), the device through which a
// web process draws on a GPU.
bool ha_no_de_renderizacao(const std::filesystem::path& pasta);

// Without a render node WebKit's GPU painting runs on Mesa's software rasteriser, several times slower per
// frame than WebKit's own CPU painting; then the page's layers are painted by the CPU
// (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), while composition, input and automation keep WebKit's accelerated
// path. Nothing when there is a render node or the variable is already set (the user's choice wins).
std::optional<VariavelDeAmbiente> escolha_de_pintura(const std::filesystem::path& pasta_dri,
                                                     const LerAmbiente& ler = ler_ambiente);

// The WebKit features (by their identifiers) to turn off in a web view, read after the painter choice above
// is in the environment. Painting by the CPU, an area that scrolls on a layer of its own holds its tiles
// twice (the painted tiles and the software compositor's textures of them, about 12 MiB for a table's grid),
// and each scroll step through that layer costs more CPU than repainting the area in the page's
// own layer: such areas then scroll in the page's layer ("AsyncOverflowScrolling" off). Nothing with GPU
// painting.
std::vector<std::string> recursos_desligados(const LerAmbiente& ler = ler_ambiente);

}  // namespace cvl::shell
