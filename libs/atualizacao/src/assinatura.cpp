// The reading of a minisign signature and its check with libsodium.
#include "cvl/atualizacao/assinatura.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "falha.hpp"

namespace cvl::atualizacao {
namespace {

void iniciar_sodium() {
  // std::call_once makes concurrent first callers wait until the one running initialisation has
  // finished.
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    // Fails only when the system has no random source, which nothing here needs.
    if (sodium_init() < 0) return;
  });
}

// The lines of a file's text, without their "\n" or "\r\n".
std::vector<std::string_view> linhas(std::string_view texto) {
  // For example "a\r\nb\n" gives {"a", "b"}: a final "\n" adds no empty line, but an empty line
  // between two others is kept.
  std::vector<std::string_view> saida;
  while (!texto.empty()) {
    auto fim = texto.find('\n');
    std::string_view linha = texto.substr(0, fim);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    saida.push_back(linha);
    if (fim == std::string_view::npos) break;
    texto.remove_prefix(fim + 1);
  }
  return saida;
}

constexpr std::string_view kComentarioNaoConfiavel = "untrusted comment: ";
constexpr std::string_view kComentarioConfiavel = "trusted comment: ";

}  // namespace

std::optional<std::string> decodificar_base64(std::string_view texto) {
  iniciar_sodium();
  // At least the decoded size: each 4 characters carry 3 bytes, and the extra 3 cover a last group
  // that is not complete.
  std::string saida(texto.size() / 4 * 3 + 3, '\0');
  std::size_t tamanho = 0;
  const char* fim = nullptr;
  // With no characters to ignore, decoding stops at the first one that is not Base64. Comparing
  // where it stopped with the end of the text rejects any trailing junk, including a line break.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(saida.data()), saida.size(), texto.data(),
                        texto.size(), nullptr, &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      fim != texto.data() + texto.size()) {
    return std::nullopt;
  }
  saida.resize(tamanho);
  return saida;
}

// Two decodings: the setting is the Base64 of the whole key file, and the file's second line is
// itself Base64 of "Ed", the 8-byte id and the 32-byte key, 42 bytes in all. Lines after the
// second are ignored.
Resultado<ChavePublica> ler_chave_publica(std::string_view base64_do_arquivo) {
  auto arquivo = decodificar_base64(base64_do_arquivo);
  if (!arquivo) return falha("a chave publica de atualizacao nao esta em Base64");
  auto ls = linhas(*arquivo);
  if (ls.size() < 2 || !ls[0].starts_with(kComentarioNaoConfiavel)) {
    return falha("a chave publica de atualizacao nao e um arquivo de chave do minisign");
  }
  auto bruta = decodificar_base64(ls[1]);
  ChavePublica chave;
  // The length is checked before the prefix, so short input never reaches substr or the copies
  // below.
  if (!bruta || bruta->size() != 2 + chave.id.size() + chave.chave.size() || bruta->substr(0, 2) != "Ed") {
    return falha("a chave publica de atualizacao nao e uma chave Ed25519 do minisign");
  }
  std::memcpy(chave.id.data(), bruta->data() + 2, chave.id.size());
  std::memcpy(chave.chave.data(), bruta->data() + 2 + chave.id.size(), chave.chave.size());
  return chave;
}

// Only the first four lines are read; any more are ignored.
Resultado<Assinatura> ler_assinatura(std::string_view arquivo) {
  auto ls = linhas(arquivo);
  if (ls.size() < 4 || !ls[0].starts_with(kComentarioNaoConfiavel) ||
      !ls[2].starts_with(kComentarioConfiavel)) {
    return falha("a assinatura do pacote nao e um arquivo de assinatura do minisign");
  }
  Assinatura a;
  auto bruta = decodificar_base64(ls[1]);
  // For Ed25519 the line must decode to exactly 2 + 8 + 64 = 74 bytes.
  if (!bruta || bruta->size() != 2 + a.id.size() + a.assinatura.size()) {
    return falha("a assinatura do pacote esta malformada");
  }
  // Checked after the length, so a signature of the older form with the right length gets this
  // message, which names the hash, not the generic one.
  if (bruta->substr(0, 2) != "ED") {
    return falha("a assinatura do pacote nao e feita sobre o resumo BLAKE2b do arquivo");
  }
  std::memcpy(a.id.data(), bruta->data() + 2, a.id.size());
  std::memcpy(a.assinatura.data(), bruta->data() + 2 + a.id.size(), a.assinatura.size());
  // The trusted comment is kept exactly as written after its prefix, because the global signature
  // covers those bytes.
  a.comentario_confiavel = std::string(ls[2].substr(kComentarioConfiavel.size()));
  auto global = decodificar_base64(ls[3]);
  if (!global || global->size() != a.assinatura_global.size()) {
    return falha("a assinatura global do pacote esta malformada");
  }
  std::memcpy(a.assinatura_global.data(), global->data(), a.assinatura_global.size());
  return a;
}

Resultado<Assinatura> ler_assinatura_base64(std::string_view base64_do_arquivo) {
  auto arquivo = decodificar_base64(base64_do_arquivo);
  if (!arquivo) return falha("a assinatura do pacote nao esta em Base64");
  return ler_assinatura(*arquivo);
}

Resumo::Resumo() {
  iniciar_sodium();
  // No key and 64 output bytes make this an unkeyed BLAKE2b-512, the hash the signature covers.
  crypto_generichash_init(&estado_, nullptr, 0, kTamanhoDoResumo);
}

void Resumo::acrescentar(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&estado_, bytes.data(), bytes.size());
}

std::array<std::uint8_t, kTamanhoDoResumo> Resumo::concluir() {
  std::array<std::uint8_t, kTamanhoDoResumo> saida{};
  crypto_generichash_final(&estado_, saida.data(), saida.size());
  return saida;
}

// Three checks in order, each with its own message: the key id, the signature over the 64-byte
// hash, and then the global signature over the 64 signature bytes followed by the trusted comment.
// Whether that comment names a version is left to comentario_nomeia_versao.
Resultado<void> verificar(const ChavePublica& chave, const Assinatura& assinatura,
                          std::span<const std::uint8_t, kTamanhoDoResumo> resumo) {
  iniciar_sodium();
  if (assinatura.id != chave.id) {
    return falha("o pacote foi assinado com outra chave que nao a chave de atualizacao");
  }
  if (crypto_sign_verify_detached(assinatura.assinatura.data(), resumo.data(), resumo.size(),
                                  chave.chave.data()) != 0) {
    return falha("a assinatura do pacote nao confere");
  }
  std::vector<std::uint8_t> global(assinatura.assinatura.begin(), assinatura.assinatura.end());
  global.insert(global.end(), assinatura.comentario_confiavel.begin(), assinatura.comentario_confiavel.end());
  if (crypto_sign_verify_detached(assinatura.assinatura_global.data(), global.data(), global.size(),
                                  chave.chave.data()) != 0) {
    return falha("a assinatura do comentario confiavel do pacote nao confere");
  }
  return {};
}

// Only spaces and tabs separate words, and a word must equal the searched text exactly. For
// example, "file:p version:1.2.0" names "1.2.0", but "version:1.2.0-rc" does not, and neither does
// "version:1.2".
bool comentario_nomeia_versao(std::string_view comentario, std::string_view versao) {
  const std::string procurada = "version:" + std::string(versao);
  std::size_t i = 0;
  while (i < comentario.size()) {
    while (i < comentario.size() && (comentario[i] == ' ' || comentario[i] == '\t'))
      ++i;
    std::size_t fim = i;
    while (fim < comentario.size() && comentario[fim] != ' ' && comentario[fim] != '\t')
      ++fim;
    if (fim > i && comentario.substr(i, fim - i) == procurada) return true;
    i = fim;
  }
  return false;
}

}  // namespace cvl::atualizacao
