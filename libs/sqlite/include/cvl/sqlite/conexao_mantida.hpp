// A read-only connection kept open on a working copy between reads. While one connection of the process has
// the copy open in WAL mode, the index of its "-wal" in the shared-memory file stays valid, so every later
// connection (a page, a query, a tool call) opens without rebuilding that index from the whole log, which
// costs a read of the log at every open otherwise. It holds no transaction: it never keeps a writer or a
// checkpoint waiting, and being read-only, neither it nor its close changes the copy.
//
// Close it before the copy's files are rewritten or removed. Thread safety: one object belongs to one owner;
// it is never used after it is made, only closed.
#pragma once

#include <filesystem>
#include <memory>

#include "cvl/core/erro.hpp"

namespace cvl::sqlite {

class ConexaoMantida {
 public:
  // Opens the working copy's main file `principal` read-only and reads once, which opens its log and index.
  static Resultado<ConexaoMantida> abrir(const std::filesystem::path& principal);

  ConexaoMantida(ConexaoMantida&&) noexcept;
  ConexaoMantida& operator=(ConexaoMantida&&) noexcept;
  ~ConexaoMantida();

 private:
  struct Interno;
  explicit ConexaoMantida(std::unique_ptr<Interno> interno);
  std::unique_ptr<Interno> interno_;
};

}  // namespace cvl::sqlite
