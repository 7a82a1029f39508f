// Test support: a private folder for one test, removed with everything in it when it goes.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace cvl::teste {

// A fresh folder "<prefixo>-XXXXXX" (mode 0700) under the temporary folder. Removal also gets through the
// folders a test left without permissions. Not copyable: one owner removes it.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(std::string_view prefixo = "cvl-teste") {
    std::string modelo =
        (std::filesystem::temp_directory_path() / (std::string(prefixo) + "-XXXXXX")).string();
    if (::mkdtemp(modelo.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + modelo);
    caminho_ = modelo;
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  ~PastaTemporaria() {
    std::error_code e;
    std::filesystem::remove_all(caminho_, e);
    if (!e && !std::filesystem::exists(caminho_, e)) return;
    liberar(caminho_);
    std::filesystem::remove_all(caminho_, e);
  }

  const std::filesystem::path& caminho() const { return caminho_; }
  std::filesystem::path operator/(const std::filesystem::path& nome) const { return caminho_ / nome; }

 private:
  // Gives the owner every right on `pasta` and the folders under it.
  static void liberar(const std::filesystem::path& pasta) {
    namespace fs = std::filesystem;
    std::error_code e;
    fs::permissions(pasta, fs::perms::owner_all, fs::perm_options::add, e);
    for (fs::directory_iterator it(pasta, e), fim; !e && it != fim; it.increment(e)) {
      std::error_code tipo;
      if (it->is_directory(tipo) && !it->is_symlink(tipo)) liberar(it->path());
    }
  }

  std::filesystem::path caminho_;
};

}  // namespace cvl::teste
