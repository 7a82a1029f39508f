// Read-only connections kept open on a working copy between reads (`ConexoesMantidas`). While one connection
// of the process has the copy open in WAL mode, the index of its "-wal" in the shared-memory file stays
// valid, so a later connection opens without rebuilding that index from the whole log; and the engine's reads
// of the copy (the table list, pages) borrow one of the kept connections instead of opening their own, so
// readers that come at once each get a connection that is already open, with its pages in its cache. A kept
// connection holds no transaction between reads: it never keeps a writer or a checkpoint waiting, and being
// read-only, neither it nor its close changes the copy.
//
// A reader borrows a kept connection only while the copy's main file is still the very file (device and
// inode) that the connections were opened on; else it opens its own. Close the kept connections (drop the
// object, or `fechar`) before the copy's files are rewritten or removed: a connection lent out at that moment
// is closed when it comes back. Thread safety: any thread; the object is shared by its owner and the readers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "cvl/core/erro.hpp"

namespace cvl::sqlite {

class ConexoesMantidas {
 public:
  // At most this many connections of one copy wait between reads (and 64 in all the copies of the process,
  // for the open files they hold); one more, lent out at a busy moment, is closed when it comes back.
  static constexpr std::size_t kOciosas = 32;

  // Opens the working copy's main file `principal` read-only and reads once, which opens its log and index,
  // and offers that connection to the engine's readers of `principal`. Kept connections of the same path
  // offered before stop being lent.
  static Resultado<std::shared_ptr<ConexoesMantidas>> abrir(const std::filesystem::path& principal);

  // Closes the waiting connections and lends none any more.
  void fechar();
  // How many connections wait to be lent.
  std::size_t ociosas() const;

  ConexoesMantidas(const ConexoesMantidas&) = delete;
  ConexoesMantidas& operator=(const ConexoesMantidas&) = delete;
  ~ConexoesMantidas();

  struct Interno;

 private:
  explicit ConexoesMantidas(std::shared_ptr<Interno> interno);
  std::shared_ptr<Interno> interno_;
};

}  // namespace cvl::sqlite
