// The size and checksums of a local file, for the device to check that the file it was sent is the one it
// received: SHA-256 where the device has `sha256sum`, MD5 (a check against transfer faults and stray files,
// not against an adversary) where it has only `md5sum`. Pure apart from reading the file; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "cvl/core/erro.hpp"

namespace cvl::device {

struct ResumoDoArquivo {
  std::uint64_t tamanho = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::string md5;     // 32 lower-case hexadecimal digits
};

// Reads `arquivo` once. `permission_denied` with the system's text when it cannot be read.
Resultado<ResumoDoArquivo> resumir_arquivo(const std::filesystem::path& arquivo);

}  // namespace cvl::device
