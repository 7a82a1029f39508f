// Test support for the atomic writer's temporary files ("<arquivo>.<pid>-<n>.novo", n counting this
// process's calls): a thing planted under every name the next calls of this process may take, and a count
// of those left beside a file.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace cvl::teste {

// More calls than any test program makes before it plants.
inline constexpr int kNomesTemporarios = 1024;

// Calls `plantar` with each temporary name of `arquivo` that this process may use next.
inline void plantar_nos_temporarios(const std::filesystem::path& arquivo,
                                    const std::function<void(const std::filesystem::path&)>& plantar) {
  for (int n = 0; n < kNomesTemporarios; ++n)
    plantar(arquivo.native() + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".novo");
}

// The temporary files (and whatever else is planted under their names) beside `arquivo`.
inline int temporarios_de(const std::filesystem::path& arquivo) {
  int n = 0;
  const std::string prefixo = arquivo.filename().string() + ".";
  for (const auto& entrada : std::filesystem::directory_iterator(arquivo.parent_path())) {
    const std::string nome = entrada.path().filename().string();
    if (nome.starts_with(prefixo) && nome.ends_with(".novo")) ++n;
  }
  return n;
}

}  // namespace cvl::teste
