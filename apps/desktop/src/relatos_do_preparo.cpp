#include "relatos_do_preparo.hpp"

namespace cvl::desktop {

void levantar_relatos(shell::EstadoGerenciado&, const std::filesystem::path&, std::string_view, bool) {
  // The report queue, its hook and its sender come with the reports library; until it is in the build the
  // folder is all there is.
}

}  // namespace cvl::desktop
