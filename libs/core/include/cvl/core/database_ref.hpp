// `DatabaseRef`: the record that names one database everywhere (the window, the commands, the tools, the
// working folders), and the fixed names of a local file's reference. Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvl {

inline constexpr std::string_view kAparelhoLocal = "local";
inline constexpr std::string_view kPacoteLocal = "local.arquivo";

// Names one database. On a device: `path` is relative to the package's data folder ("databases/notes.db") and
// `sidecars` the companions found beside it, in the order "-wal", "-shm", "-journal". A local file has
// deviceId "local", packageId "local.arquivo", its full local path, sizeBytes 0 and no sidecars.
struct DatabaseRef {
  std::string deviceId;
  std::string packageId;
  std::string path;
  std::uint64_t sizeBytes = 0;
  std::vector<std::string> sidecars = {};

  // A local file, not a device database: the one test of it, by the device id alone.
  bool eh_local() const { return deviceId == kAparelhoLocal; }

  friend bool operator==(const DatabaseRef&, const DatabaseRef&) = default;
};

}  // namespace cvl

template <>
struct std::hash<cvl::DatabaseRef> {
  std::size_t operator()(const cvl::DatabaseRef& ref) const noexcept;
};
