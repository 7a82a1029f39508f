// What every fuzz target shares: its entry point, called by libFuzzer in the fuzz build and by repetir.cpp in
// every other one, and the checks of what a reader promises about its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho);

namespace cvl::fuzz {

inline std::string_view como_texto(const std::uint8_t* dados, std::size_t tamanho) {
  return {reinterpret_cast<const char*>(dados), tamanho};
}

// A broken promise is a finding like a crash: the run stops there and the input is kept.
inline void exigir(bool condicao, const char* promessa) {
  if (condicao) return;
  std::fprintf(stderr, "promessa quebrada: %s\n", promessa);
  std::abort();
}

}  // namespace cvl::fuzz
