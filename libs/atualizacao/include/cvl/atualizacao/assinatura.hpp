// Update signatures in the signing tool's format (minisign), checked with libsodium.
//
// A public-key file is an untrusted comment line and a Base64 line: "Ed", an 8-byte key id and the Ed25519
// public key. A signature file is an untrusted comment line, a Base64 line ("ED", the key id and the Ed25519
// signature of the file's BLAKE2b-512 hash), a "trusted comment: " line, and a Base64 line: the Ed25519
// signature of the first signature followed by the trusted comment. Both signatures must pass; the older
// form that signs the whole file instead of its hash is refused. The settings and the feed carry each file
// as the Base64 of its whole text. Plain values; any thread.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cvl/core/erro.hpp"

namespace cvl::atualizacao {

inline constexpr std::size_t kTamanhoDoResumo = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

struct ChavePublica {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> chave{};
};

struct Assinatura {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_BYTES> assinatura{};
  std::string comentario_confiavel;
  std::array<std::uint8_t, crypto_sign_BYTES> assinatura_global{};
};

// The key from the Base64 text of a public-key file (as the settings hold it).
Resultado<ChavePublica> ler_chave_publica(std::string_view base64_do_arquivo);
// A signature from the text of a signature file.
Resultado<Assinatura> ler_assinatura(std::string_view arquivo);
// A signature from the Base64 of a signature file's text (as the feed gives it).
Resultado<Assinatura> ler_assinatura_base64(std::string_view base64_do_arquivo);

// BLAKE2b-512 of a stream of bytes.
class Resumo {
 public:
  Resumo();
  void acrescentar(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kTamanhoDoResumo> concluir();

 private:
  crypto_generichash_state estado_{};
};

// Checks both signatures of `assinatura` over a file whose BLAKE2b-512 hash is `resumo`, against `chave`.
Resultado<void> verificar(const ChavePublica& chave, const Assinatura& assinatura,
                          std::span<const std::uint8_t, kTamanhoDoResumo> resumo);

// Whether the trusted comment names `versao` as one of its blank-separated words "version:<versao>".
bool comentario_nomeia_versao(std::string_view comentario, std::string_view versao);

// Decoded standard Base64 (with padding); nothing for anything else.
std::optional<std::string> decodificar_base64(std::string_view texto);

}  // namespace cvl::atualizacao
