// The hash of a `DatabaseRef`.
#include "cvl/core/database_ref.hpp"

std::size_t std::hash<cvl::DatabaseRef>::operator()(const cvl::DatabaseRef& ref) const noexcept {
  // Boost-style combination over all five fields, sidecars in order.
  std::size_t h = 0;
  const auto juntar = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  const std::hash<std::string_view> texto;
  juntar(texto(ref.deviceId));
  juntar(texto(ref.packageId));
  juntar(texto(ref.path));
  juntar(std::hash<std::uint64_t>{}(ref.sizeBytes));
  juntar(ref.sidecars.size());
  for (const auto& s : ref.sidecars)
    juntar(texto(s));
  return h;
}
