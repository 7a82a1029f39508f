// Checks shared by the working folders and the adb provider.
#pragma once

#include <string>
#include <string_view>

#include "cvl/core/erro.hpp"

namespace cvl::device {

// The longest name a folder of ours may have, in bytes: the file system's own limit.
inline constexpr std::size_t kMaiorComponente = 255;

// `invalid_argument` unless `nome` is one path component: not empty, ".", ".." and without "/" or NUL, and
// at most 255 bytes.
Resultado<void> exigir_componente(std::string_view nome);

// The device path as its folder name (injective, see pastas_de_trabalho.hpp), checked to be one component.
Resultado<std::string> nome_da_pasta_do_caminho(std::string_view caminho);

}  // namespace cvl::device
