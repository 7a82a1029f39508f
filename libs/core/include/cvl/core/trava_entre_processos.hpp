// A lock across the program's processes (two windows, or the window and a harness, of one user share the
// working folders and the report queue): an advisory lock (flock) on a lock file of ours, shared by readers
// and held alone by whoever changes what it guards, beside the in-process lock of the same thing.
//
// Each lock holds its own open file of the lock file, so two locks of one process exclude each other as two
// processes' do, and no other open or close in the process can drop it (as closing a descriptor drops a
// process's fcntl locks). Lock files are mode 0600 and never removed. Any thread; one lock belongs to one
// holder.
#pragma once

#include <filesystem>
#include <string_view>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/erro.hpp"

namespace cvl {

enum class ModoDaTrava { compartilhada, exclusiva };

class TravaEntreProcessos {
 public:
  // Holds nothing.
  TravaEntreProcessos() = default;

  // Waits until the lock file `arquivo` (made when missing; its folder must exist) is had in `modo`.
  // `permission_denied` when it cannot be made or opened, or is not a private regular file of this user (a
  // link in its place is refused, never followed).
  static Resultado<TravaEntreProcessos> travar(const std::filesystem::path& arquivo, ModoDaTrava modo);

  // The lock of the working folder of the database whose identity is `chave`, under the base folder `base`
  // (`arquivo_da_trava`; its folders are made 0700 and must be private ones of ours), as above.
  static Resultado<TravaEntreProcessos> travar(const std::filesystem::path& base, std::string_view chave,
                                               ModoDaTrava modo);

  // Moves only (the lock goes with the last descriptor of its open file, closed with the holder).

 private:
  explicit TravaEntreProcessos(int fd) : fd_(fd) {}
  Descritor fd_;
};

// The lock file of the working folder of the database whose identity is `chave`: "corvalen", "travas" and 16
// lower-case hexadecimal digits (FNV-1a 64 of the identity) under `base`. Two identities that hash alike
// share a lock, which only serialises them. Touches no disk.
std::filesystem::path arquivo_da_trava(const std::filesystem::path& base, std::string_view chave);

}  // namespace cvl
