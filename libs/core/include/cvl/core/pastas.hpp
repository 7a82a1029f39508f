// The per-user folders of the platform: home, the XDG data, cache and config folders, the temporary folder
// and a private per-user folder inside it, and making folder chains of a given mode. Each is read from the
// environment anew on every call; all may run on any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace cvl {

// $HOME when it is absolute, else the home folder of the password database; none when neither gives one.
std::optional<std::filesystem::path> pasta_pessoal();

// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> pasta_de_dados();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::optional<std::filesystem::path> pasta_de_cache();

// $TMPDIR when absolute, else /tmp.
std::filesystem::path pasta_temporaria();

// "corvalen-<uid>" in the temporary folder, created with mode 0700 when missing. An existing one must be a
// private folder of ours (`exigir_pasta_privada`, refused when open to others); otherwise the error is EPERM
// (or what the system said).
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> pasta_temporaria_privada();

// Creates `pasta` and its missing parents, each new folder with `modo` (before the umask); existing folders
// are left as they are. A path component that exists and is not a folder is an error.
[[nodiscard]] std::error_code criar_pastas(const std::filesystem::path& pasta, mode_t modo = 0700);

}  // namespace cvl
