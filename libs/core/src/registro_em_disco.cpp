// The reading and the whole, atomic writing of a small record on disk.
#include "cvl/core/registro_em_disco.hpp"

#include <fmt/format.h>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/fnv.hpp"

namespace cvl {

namespace {

// The last line of a record: this word and the hash of everything before it.
constexpr std::string_view kSelo = "selo ";

std::string selo_de(std::string_view texto) {
  return fmt::format("{}{:016x}\n", kSelo, fnv1a_64(texto));
}

}  // namespace

std::error_code gravar_registro(const std::filesystem::path& arquivo, std::string_view texto) {
  // The seal is a line of its own.
  if (!texto.empty() && texto.back() != '\n') return std::make_error_code(std::errc::invalid_argument);
  std::string inteiro(texto);
  inteiro += selo_de(texto);
  // A record cut short by a crash of the system fails its seal, so it needs no sync.
  return substituir_atomicamente(arquivo, inteiro, Durabilidade::sem_sincronizar);
}

std::optional<std::string> ler_registro(const std::filesystem::path& arquivo, std::size_t limite) {
  auto lido = ler_arquivo_comum(arquivo, limite);
  if (!lido) return std::nullopt;
  std::string& texto = *lido;
  if (texto.empty() || texto.back() != '\n') return std::nullopt;
  const std::size_t inicio = texto.rfind('\n', texto.size() - 2);
  const std::size_t corpo = inicio == std::string::npos ? 0 : inicio + 1;
  if (std::string_view(texto).substr(corpo) != selo_de(std::string_view(texto).substr(0, corpo))) {
    return std::nullopt;
  }
  texto.resize(corpo);
  return std::move(texto);
}

}  // namespace cvl
