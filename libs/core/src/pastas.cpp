// The lookup of the per-user folders and the making of private folders.
#include "cvl/core/pastas.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cvl/core/arquivo.hpp"

namespace cvl {

namespace {

namespace fs = std::filesystem;

// Only a set value starting with '/' counts: unset, empty and relative values give nullopt.
std::optional<fs::path> variavel_absoluta(const char* nome) {
  const char* valor = std::getenv(nome);
  if (valor == nullptr || valor[0] != '/') return std::nullopt;
  return fs::path(valor);
}

// An absolute variable wins; otherwise the default goes under the home folder, e.g.
// /home/u/.cache, and without a home the result is nullopt.
std::optional<fs::path> xdg(const char* variavel, const char* padrao) {
  if (auto p = variavel_absoluta(variavel)) return p;
  auto casa = pasta_pessoal();
  if (!casa) return std::nullopt;
  return *casa / padrao;
}

std::error_code erro_do_sistema(int numero) {
  return {numero, std::generic_category()};
}

}  // namespace

std::optional<fs::path> pasta_pessoal() {
  if (auto p = variavel_absoluta("HOME")) return p;
  // A fixed 16 KiB buffer: any getpwuid_r failure, a missing entry or a relative home gives
  // nullopt.
  std::vector<char> memoria(16384);
  passwd registro{};
  passwd* achado = nullptr;
  if (::getpwuid_r(::getuid(), &registro, memoria.data(), memoria.size(), &achado) != 0 ||
      achado == nullptr || achado->pw_dir == nullptr || achado->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(achado->pw_dir);
}

std::optional<fs::path> pasta_de_dados() {
  return xdg("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> pasta_de_cache() {
  return xdg("XDG_CACHE_HOME", ".cache");
}

fs::path pasta_temporaria() {
  return variavel_absoluta("TMPDIR").value_or(fs::path("/tmp"));
}

std::expected<fs::path, std::error_code> pasta_temporaria_privada() {
  // For uid 1000 and no TMPDIR this is /tmp/corvalen-1000. A pasta_alheia refusal becomes EPERM;
  // other errors pass as they are.
  const fs::path pasta = pasta_temporaria() / ("corvalen-" + std::to_string(::getuid()));
  if (const std::error_code e = exigir_pasta_privada(pasta)) {
    return std::unexpected(e == FalhaDeArquivo::pasta_alheia ? erro_do_sistema(EPERM) : e);
  }
  return pasta;
}

// Works like mkdir -p, one element at a time: the root and the empty element of a trailing slash
// are skipped, an existing folder is accepted, and an existing non-folder gives ENOTDIR.
std::error_code criar_pastas(const fs::path& pasta, mode_t modo) {
  fs::path atual;
  for (const auto& parte : pasta) {
    atual /= parte;
    if (parte == atual.root_path() || parte.empty()) continue;
    if (::mkdir(atual.c_str(), modo) == 0) continue;
    const int numero = errno;
    struct stat st {};
    if (numero == EEXIST && ::stat(atual.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return erro_do_sistema(numero == EEXIST ? ENOTDIR : numero);
  }
  return {};
}

}  // namespace cvl
