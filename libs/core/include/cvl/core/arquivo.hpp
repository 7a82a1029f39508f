// The program's plumbing over files and folders: owned descriptors, the write-all and read-all loops, atomic
// replacement of a small file, and the one rule for a private folder of ours.
//
// Opening a file whose path comes from outside the program (the user's database, the assistant catalogue,
// the report queue and credential): such a path may name a FIFO or a device, and opening one for reading
// waits for a writer, or reading it waits for data, for ever. The file is opened with O_NONBLOCK, checked
// with fstat to be a regular file, and only then made blocking again; anything else is refused with
// `FalhaDeArquivo::nao_e_comum` ("nao e um arquivo comum").
//
// Pure functions over the file system: any thread. A `Descritor` belongs to one owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace cvl {

// Owns one file descriptor; closes it when it goes.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  Descritor(Descritor&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
  Descritor& operator=(Descritor&& outro) noexcept;
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor();

  int fd() const { return fd_; }
  // Closes now, with what close says.
  [[nodiscard]] std::error_code fechar();

 private:
  int fd_ = -1;
};

// Our own refusals of a file, as `std::error_code`s of `categoria_de_arquivo()`.
enum class FalhaDeArquivo {
  nao_e_comum = 1,  // a FIFO, a device, a socket or a folder where a file belongs
  grande_demais,    // past the size a reader takes
  pasta_alheia,     // a link, not a folder, another user's, or one others may reach, where ours belongs
};
const std::error_category& categoria_de_arquivo();
std::error_code make_error_code(FalhaDeArquivo falha);

// Writes all of `bytes` to `fd`, again after EINTR and short writes; the system's error otherwise.
[[nodiscard]] std::error_code escrever_tudo(int fd, std::string_view bytes);
[[nodiscard]] std::error_code escrever_tudo(int fd, std::span<const std::uint8_t> bytes);

// Reads `fd` to its end; `grande_demais` once more than `limite` bytes came.
[[nodiscard]] std::expected<std::string, std::error_code> ler_tudo(
    int fd, std::size_t limite = std::numeric_limits<std::size_t>::max());

// How far `substituir_atomicamente` goes before it answers.
enum class Durabilidade {
  // The new text and its name are on the disk: the file and the folder are synced (a secret, a queue).
  sincronizada,
  // A kill leaves the old text or the new, but a crash of the system may leave neither whole (a record that
  // only saves work and is sealed against that, registro_em_disco.hpp).
  sem_sincronizar,
};

// Replaces `arquivo` whole with `conteudo`, so that a reader (or a kill) sees the old text or the new: a
// temporary file beside it, named for this process and call ("<arquivo>.<pid>-<n>.novo", so that two
// processes or two threads replacing one file never share it) and made anew (O_EXCL|O_NOFOLLOW, mode 0600,
// so that nothing put there under that name is written through), is filled, synced as `durabilidade` says
// and renamed over `arquivo` (a link in its place is replaced, never followed). On failure the temporary
// file is removed and `arquivo` is as it was.
[[nodiscard]] std::error_code substituir_atomicamente(const std::filesystem::path& arquivo,
                                                      std::string_view conteudo,
                                                      Durabilidade durabilidade = Durabilidade::sincronizada);

// Makes a rename or a new name in `pasta` durable. A failure changes nothing already done and is not
// reported.
void sincronizar_pasta(const std::filesystem::path& pasta);

// The one rule for what is private to us: owned by this (effective) user, and no group or other bit set.
bool eh_privado(const struct stat& info);

// What `exigir_pasta_privada` does with a real folder of ours that others may reach.
enum class SePastaAberta {
  recusar,  // `pasta_alheia`
  fechar,   // its mode becomes 0700
};

// `pasta` (created with mode 0700 when missing; its parent must exist) is a real folder (a link is refused,
// never followed), owned by this user, that nobody else may reach: `eh_privado`. Otherwise `pasta_alheia`,
// or the system's error when it cannot be created or looked at. A folder of ours that only its mode opens to
// others is refused or closed, as `se_aberta` says.
[[nodiscard]] std::error_code exigir_pasta_privada(const std::filesystem::path& pasta,
                                                   SePastaAberta se_aberta = SePastaAberta::recusar);

// `caminho` opened with `flags` (O_CLOEXEC always added; `modo` when O_CREAT creates it), once it is known to
// be a regular file; else the system's error or `nao_e_comum`.
[[nodiscard]] std::expected<Descritor, std::error_code> abrir_arquivo_comum(
    const std::filesystem::path& caminho, int flags, mode_t modo = 0600);

// What a reader does with a symbolic link in the file's place: follow it (a file the user names), or refuse
// it with ELOOP (a file of ours in a folder of ours, which a link planted there must not redirect).
enum class SeLigacao { seguir, recusar };

// `caminho` opened only for reading, once it is known to be a regular file, with the status of the very
// file opened in `info`; else the system's error or `nao_e_comum`. Two system calls fewer than
// `abrir_arquivo_comum`, for reads that come often.
[[nodiscard]] std::expected<Descritor, std::error_code> abrir_para_ler(
    const std::filesystem::path& caminho, struct stat& info, SeLigacao se_ligacao = SeLigacao::seguir);

// The whole regular file `caminho`; `grande_demais` when it holds more than `limite` bytes.
[[nodiscard]] std::expected<std::string, std::error_code> ler_arquivo_comum(
    const std::filesystem::path& caminho, std::size_t limite = std::numeric_limits<std::size_t>::max(),
    SeLigacao se_ligacao = SeLigacao::seguir);

// Copies the regular file `fonte` to `destino` (created or replaced, with the source's permission bits),
// never waiting on a FIFO or a device in place of `fonte`.
[[nodiscard]] std::error_code copiar_arquivo_comum(const std::filesystem::path& fonte,
                                                   const std::filesystem::path& destino);

}  // namespace cvl

template <>
struct std::is_error_code_enum<cvl::FalhaDeArquivo> : std::true_type {};
