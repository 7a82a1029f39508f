// A small record kept on disk between runs of the program (and read by its other processes): written whole
// into a new file that then takes the record's place in one rename, so a kill leaves the old record or the
// new one, and sealed with a hash of its text, so that a record cut short by a crash of the system, or one
// that is not ours, is never taken for one. Nothing here is a secret or a defence against someone who may
// write our folders: a record only saves work, and its reader still checks what it says against the files it
// describes. Pure functions over the file system: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace cvl {

// Writes `texto`, whole lines (empty, or ending in a line feed), as the record `arquivo` (mode 0600), through
// `substituir_atomicamente` without syncing (the seal stands in for it). On failure (`invalid_argument` for a
// text whose last line has no line feed) `arquivo` is as it was.
[[nodiscard]] std::error_code gravar_registro(const std::filesystem::path& arquivo, std::string_view texto);

// The text of the record `arquivo`, when it is a regular file of at most `limite` bytes whose seal holds;
// none otherwise (missing, cut short, changed, not a record).
std::optional<std::string> ler_registro(const std::filesystem::path& arquivo, std::size_t limite = 1 << 20);

}  // namespace cvl
