// Opening a file whose path comes from outside the program (the user's database, the assistant catalogue,
// the report queue and credential): such a path may name a FIFO or a device, and opening one for reading
// waits for a writer, or reading it waits for data, for ever. The file is opened with O_NONBLOCK, checked
// with fstat to be a regular file, and only then made blocking again; anything else is refused with
// `FalhaDeArquivo::nao_e_comum` ("nao e um arquivo comum").
//
// Pure functions over the file system: any thread. A `Descritor` belongs to one owner.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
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
  std::error_code fechar();

 private:
  int fd_ = -1;
};

// Our own refusals of a file, as `std::error_code`s of `categoria_de_arquivo()`.
enum class FalhaDeArquivo {
  nao_e_comum = 1,  // a FIFO, a device, a socket or a folder where a file belongs
  grande_demais,    // past the size a reader takes
};
const std::error_category& categoria_de_arquivo();
std::error_code make_error_code(FalhaDeArquivo falha);

// `caminho` opened with `flags` (O_CLOEXEC always added; `modo` when O_CREAT creates it), once it is known to
// be a regular file; else the system's error or `nao_e_comum`.
std::expected<Descritor, std::error_code> abrir_arquivo_comum(const std::filesystem::path& caminho, int flags,
                                                              mode_t modo = 0600);

// The whole regular file `caminho`; `grande_demais` when it holds more than `limite` bytes.
std::expected<std::string, std::error_code> ler_arquivo_comum(
    const std::filesystem::path& caminho, std::size_t limite = std::numeric_limits<std::size_t>::max());

// Copies the regular file `fonte` to `destino` (created or replaced, with the source's permission bits),
// never waiting on a FIFO or a device in place of `fonte`.
std::error_code copiar_arquivo_comum(const std::filesystem::path& fonte,
                                     const std::filesystem::path& destino);

}  // namespace cvl

template <>
struct std::is_error_code_enum<cvl::FalhaDeArquivo> : std::true_type {};
