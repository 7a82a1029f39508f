// File work shared by `registrar` and the sender's pass, and the guard of the queue's locks that knows when
// the current thread holds them already. Internal to the library.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "cvl/core/trava_entre_processos.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato::interno {

// Appends `texto` to `arquivo` (created 0600 when missing, never truncated). When the file's last byte is
// not a line feed (a line torn by a crash), a line feed goes first, so the torn line never swallows the
// appended one.
[[nodiscard]] std::error_code acrescentar(const std::filesystem::path& arquivo, std::string_view texto);

// When `arquivo` holds more than 500 readable reports, replaces it with its last 500 (written beside it and
// renamed over by `substituir_atomicamente`, so a crash leaves the old or the new file whole) and returns
// those; otherwise returns what `lidos` holds.
[[nodiscard]] std::error_code limitar(const std::filesystem::path& arquivo, std::vector<Relato>& lidos);

// The queue's lock `trava` with its lock across processes (or `aviso`) for the current thread, as it is after
// a panic. EDEADLK as `erro_de_io` makes it (none for `aviso`) when this thread holds that lock already (a
// panic raised inside the queue's own work), so that a report is given up instead of waiting for itself; the
// lock file's failure when it cannot be had.
class Segurando {
 public:
  static Resultado<Segurando> trava(FilaDeRelatos& fila);
  static std::optional<Segurando> aviso(FilaDeRelatos& fila);
  Segurando(Segurando&& outro) noexcept;
  Segurando(const Segurando&) = delete;
  Segurando& operator=(const Segurando&) = delete;
  Segurando& operator=(Segurando&&) = delete;
  ~Segurando();

 private:
  Segurando(const void* chave, std::optional<Trava<std::monostate>::Guarda> trava,
            std::optional<Trava<std::optional<EmissorDeAviso>>::Guarda> aviso);
  const void* chave_;
  std::optional<Trava<std::monostate>::Guarda> trava_;
  std::optional<Trava<std::optional<EmissorDeAviso>>::Guarda> aviso_;
  // Declared last, so that it goes first: another process never waits on a lock this one still holds
  // inside.
  TravaEntreProcessos entre_processos_;

 public:
  // The slot of `aviso`, for the holder of that lock.
  std::optional<EmissorDeAviso>& emissor() { return **aviso_; }
};

}  // namespace cvl::relato::interno
