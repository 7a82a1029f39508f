// The self-updater: checks the release manifest of the update feed, and downloads, verifies and installs the
// release that it offers for this platform, then restarts the program.
//
// An install replaces the program's executable atomically: the package is downloaded into a private
// temporary file in the executable's own folder (never executable while unverified), both signatures are
// checked against the configured key and the trusted comment must name the offered version; then the file is
// synced, read back and checked again, given the old file's mode and renamed over it. Any failure leaves the
// old file as it was and no temporary file behind.
//
// Every failure is `update_failed` with the updater's own text as "message", which the program passes on to
// the user as it is.
//
// An `Atualizador` is immutable once made; every operation may run on any thread, several at once. Downloads
// block the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cvl/core/erro.hpp"

namespace cvl::atualizacao {

inline constexpr std::uint64_t kLimiteDoManifesto = 1ull << 20;  // 1 MiB
inline constexpr std::uint64_t kLimiteDoPacote = 512ull << 20;   // 512 MiB

struct Configuracao {
  std::string feed;           // the HTTPS address of the release manifest
  std::string chave_publica;  // Base64 of the signing tool's public-key file
  std::string ca;             // a CA bundle file to trust instead of the system's; empty for the system's
  std::string versao_atual;   // the running program's version
};

// One offered release: what the install needs to fetch and check it.
struct Atualizacao {
  std::string versao;  // as the manifest wrote it
  std::optional<std::string> notas;
  std::string url;
  std::string assinatura;  // Base64 of the signature file
};

class Atualizador {
 public:
  // Fails without a feed address, for one that is not HTTPS, for a key that is not a signing-tool public
  // key, and for a running version that is not a semantic version.
  static Resultado<Atualizador> criar(Configuracao configuracao);

  // The release that the feed offers for this platform when it is newer than the running version; nothing
  // when the feed offers the running version or an older one.
  Resultado<std::optional<Atualizacao>> procurar() const;

  // Downloads, verifies and installs `atualizacao` over the executable `alvo`.
  Resultado<void> instalar(const Atualizacao& atualizacao, const std::filesystem::path& alvo) const;

 private:
  explicit Atualizador(Configuracao configuracao) : configuracao_(std::move(configuracao)) {}
  Configuracao configuracao_;
};

// Executes `alvo` in place of this process with `argumentos` after it, every descriptor but the standard
// three closed, and signals and their mask as a fresh process has them. Returns only when that fails.
Erro reiniciar(const std::filesystem::path& alvo, const std::vector<std::string>& argumentos);

// What the program's update commands use: the settings, the executable to replace, and the restart.
struct ServicoDeAtualizacao {
  Configuracao configuracao;
  std::filesystem::path alvo;  // empty: this process has nothing an install may replace
  // Starts the installed program in place of this one; returns only on failure.
  std::function<Erro(const std::filesystem::path& alvo)> reiniciar;
};

// The built-in settings of this build (empty feed and key when the build was configured without them).
Configuracao configuracao_embutida();

// The program's own service: the built-in settings, this process's executable, and `reiniciar` with the
// process's own arguments.
ServicoDeAtualizacao servico_do_programa();

}  // namespace cvl::atualizacao
