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

// The device path with every "/" as "_", checked to be one path component.
Resultado<std::string> nome_da_pasta_do_caminho(std::string_view caminho);

}  // namespace cvl::device
