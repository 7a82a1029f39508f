// The recognition of the "SELECT TOP n" form in a statement SQLite refused.
#include "cvl/core/dialeto.hpp"

#include <cstddef>

#include "cvl/core/texto.hpp"

namespace cvl {

namespace {

// The two halves of `aparar`, by code point like it.
std::string_view sem_espaco_inicial(std::string_view s) {
  const std::string_view aparado = aparar(s);
  if (aparado.empty()) return s.substr(s.size());
  return s.substr(static_cast<std::size_t>(aparado.data() - s.data()));
}

std::string_view sem_espaco_final(std::string_view s) {
  const std::string_view aparado = aparar(s);
  if (aparado.empty()) return s.substr(0, 0);
  return s.substr(0, static_cast<std::size_t>(aparado.data() - s.data()) + aparado.size());
}

bool comeca_com_espaco(std::string_view s) {
  if (s.empty()) return false;
  const PassoUtf8 passo = decodificar_utf8(s);
  return passo.valido && eh_espaco_branco(passo.cp);
}

}  // namespace

std::optional<DialetoTop> verificar_dialeto(std::string_view texto) {
  // Only A-Z are folded, so every byte position of `minusculo` is the same in `texto`.
  std::string minusculo(texto);
  for (char& c : minusculo) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view l = minusculo;

  const std::string_view apos_espaco = sem_espaco_inicial(l);
  if (!apos_espaco.starts_with("select")) return std::nullopt;
  const std::string_view resto = sem_espaco_inicial(apos_espaco.substr(6));
  if (!resto.starts_with("top") || !comeca_com_espaco(resto.substr(3))) return std::nullopt;

  const std::string_view apos_top = sem_espaco_inicial(resto.substr(3));
  std::size_t digitos = 0;
  while (digitos < apos_top.size() && apos_top[digitos] >= '0' && apos_top[digitos] <= '9')
    ++digitos;
  if (digitos == 0) return DialetoTop{};

  const auto p = static_cast<std::size_t>(resto.data() - l.data());
  const std::string_view antes = sem_espaco_final(texto.substr(0, p));
  const std::string_view depois = sem_espaco_final(sem_espaco_inicial(texto.substr(p + 3)).substr(digitos));
  std::string sugestao(antes);
  sugestao += depois;
  sugestao.resize(sem_espaco_final(sugestao).size());
  sugestao += " LIMIT ";
  sugestao += apos_top.substr(0, digitos);
  return DialetoTop{std::move(sugestao)};
}

}  // namespace cvl
