// The atomic replacement of an executable: a private temporary file beside it, filled, checked, synced,
// read back, given the old mode and renamed over it. Nothing of the temporary file outlives a failure; what
// an install killed on the way left beside the executable is removed by the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "cvl/atualizacao/assinatura.hpp"
#include "cvl/core/erro.hpp"
#include "falha.hpp"

namespace cvl::atualizacao {

// The temporary file being filled (mode 0600 until it is checked).
class ArquivoProvisorio {
 public:
  explicit ArquivoProvisorio(int fd) : fd_(fd) {}
  Resultado<void> escrever(std::span<const std::uint8_t> bytes);

 private:
  int fd_;
};

// Replaces `alvo` (a regular file; a link is followed) with what `preencher` writes, once `conferir` accepts
// the BLAKE2b-512 hash that `preencher` gives of it. The written file is read back and must hash the same.
Resultado<void> substituir_executavel(
    const std::filesystem::path& alvo, const std::function<Resultado<Resumo>(ArquivoProvisorio&)>& preencher,
    const std::function<Resultado<void>(std::span<const std::uint8_t, kTamanhoDoResumo>)>& conferir);

}  // namespace cvl::atualizacao
