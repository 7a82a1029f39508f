// The files of one database beside each other, for the targets that read its "-wal" and "-shm": a main file
// in a private folder made once per process, whose companions each input rewrites.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace cvl::fuzz {

class Companheiros {
 public:
  Companheiros() {
    std::string modelo = (std::filesystem::temp_directory_path() / "cvl-fuzz-XXXXXX").string();
    if (::mkdtemp(modelo.data()) == nullptr) std::abort();
    principal_ = std::filesystem::path(modelo) / "app.db";
    // Only its existence and change counter are read.
    escrever(principal_, std::string("SQLite format 3\0", 16) + std::string(84, '\0'));
  }
  Companheiros(const Companheiros&) = delete;
  Companheiros& operator=(const Companheiros&) = delete;
  ~Companheiros() {
    std::error_code ignorado;
    std::filesystem::remove_all(principal_.parent_path(), ignorado);
  }

  const std::filesystem::path& principal() const { return principal_; }

  // The companion with `sufixo` ("-wal", "-shm") holds `bytes`; none removes it.
  void por(std::string_view sufixo, std::optional<std::string_view> bytes) const {
    const std::filesystem::path caminho = principal_.native() + std::string(sufixo);
    std::error_code ignorado;
    if (!bytes) {
      std::filesystem::remove(caminho, ignorado);
      return;
    }
    escrever(caminho, *bytes);
  }

 private:
  static void escrever(const std::filesystem::path& caminho, std::string_view bytes) {
    std::ofstream saida(caminho, std::ios::binary | std::ios::trunc);
    saida.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::filesystem::path principal_;
};

}  // namespace cvl::fuzz
