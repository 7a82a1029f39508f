// The version of a SQLite database file on disk: what any commit to it changes, so that a copy or a count
// taken of one version can be told apart from any later one without reading the file. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cvl::sqlite {

// What a commit to a database file always changes on disk, for the main file and each of its "-wal" and
// "-journal": whether it exists, its device and inode, size and modification time in nanoseconds; the main
// file's status-change time too (the kernel sets it on every write, and no program can set it back; SQLite
// run as root sets it on the companions at every open, so theirs is left out); and the main file's change
// counter, the "-wal" header's checkpoint sequence and salts, and the log's last commit as SQLite itself
// finds it (the last commit frame whose salts and running checksum hold, and that checksum): a commit always
// adds one, also inside a log that started over within its old length and with its times put back. An empty
// "-wal" counts as none: it holds no commit. Two equal versions of one path hold the same rows.
struct VersaoDoArquivo {
  struct Estado {
    bool existe = false;
    std::uint64_t dispositivo = 0, inode = 0, tamanho = 0;
    std::int64_t modificado_ns = 0, mudado_ns = 0;
    friend bool operator==(const Estado&, const Estado&) = default;
  };
  Estado principal, wal, journal;
  std::array<unsigned char, 4> contador{};
  std::uint8_t formato = 0;  // the header's write version: 1 with a rollback journal, 2 in WAL mode
  std::array<unsigned char, 12> cabecalho_do_wal{};
  std::uint32_t quadros_do_wal = 0;  // frames up to and with the last valid commit frame
  std::array<std::uint32_t, 2> soma_do_wal{};
  friend bool operator==(const VersaoDoArquivo&, const VersaoDoArquivo&) = default;
};

// The version of the database file `principal` now; none when it cannot be read. It opens and closes the
// main file, which drops every lock this process holds on it through any descriptor: never call it while a
// SQLite connection of this process has that file open (SQLite does not lock its "-wal" or "-journal").
std::optional<VersaoDoArquivo> versao_do_arquivo(const std::filesystem::path& principal);
// The same for the main file alone: its state and change counter, with the companions' left as none. Enough
// where only the main file can change, at a third of the opens.
std::optional<VersaoDoArquivo> versao_do_principal(const std::filesystem::path& principal);

// The same while a SQLite connection of this process has `principal` open: the main file is read through
// `descritor`, a descriptor of it that stays open until after that connection closes, so no lock is
// dropped; none when the path no longer names that file. The companions are read as above (SQLite locks
// neither).
std::optional<VersaoDoArquivo> versao_pelo_descritor(const std::filesystem::path& principal, int descritor);

// Whether every commit made to the file after `versao` is sure to change its version, whatever the file
// times: a SQLite commit always moves the main file's change counter in rollback-journal mode, and always
// adds a commit frame (or new salts) to the log in WAL mode. A WAL file without a log is not so: a commit
// and its checkpoint may leave the main file's counter as it was and take the log away, so only its times
// tell, and those only once settled (as `copiar_arquivo` waits for).
bool versao_firme(const VersaoDoArquivo& versao);

// Whether SQLite's readers of the database file `principal` see the log's last commit in `versao`, read just
// before: the index in its "-shm" that live connections share names that very commit (or the log holds
// none and the index names none), or there is no live index, so that the next reader finds the commit in the
// log as `versao` did. A writer puts a commit's frames in the log, and syncs them, before it names them in
// the index: meanwhile the log shows a commit that a read transaction begun then does not hold. As
// `versao_do_arquivo`, never call it while a SQLite connection of this process has that file open.
bool ultimo_commit_visivel(const std::filesystem::path& principal, const VersaoDoArquivo& versao);

// A version as one line of text (no line feed), and that line read back: none when the text is not exactly
// such a line.
std::string texto_da_versao(const VersaoDoArquivo& versao);
std::optional<VersaoDoArquivo> versao_do_texto(std::string_view texto);

}  // namespace cvl::sqlite
