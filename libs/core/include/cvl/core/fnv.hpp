// FNV-1a, 64 bits: a fast, stable (never seeded) hash of bytes, for names that must come out the same on
// every run, such as a local file's working folder. Not for anything an adversary may choose to collide.
// Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvl {

constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace cvl
