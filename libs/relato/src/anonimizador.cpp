// The anonymiser's rules over a report's free texts.
#include "cvl/relato/anonimizador.hpp"

#include <array>
#include <cstdint>

#include "cvl/core/texto.hpp"

namespace cvl::relato {
namespace {

// Characters that end a word: quotes, brackets, braces, angle brackets, comma, semicolon, equals
// sign and white space. Colons, dots, slashes and at signs are not among them, so "/a/b.rs:3:1" or
// "f@/x" reaches anonimizar_palavra whole.
bool eh_separador(char32_t cp) {
  switch (cp) {
    case U'"':
    case U'\'':
    case U'`':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'<':
    case U'>':
    case U',':
    case U';':
    case U'=':
      return true;
    default:
      return eh_espaco_branco(cp);
  }
}

bool eh_pontuacao_final(char c) {
  return c == '.' || c == ':' || c == '!' || c == '?';
}

bool eh_letra_ascii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool eh_digito_ascii(char c) {
  return c >= '0' && c <= '9';
}

bool so_digitos(std::string_view s) {
  // Empty is not digits, so a trailing colon as in "a:" is not taken as a position, and the loop
  // in separar_posicao stops there.
  if (s.empty()) return false;
  for (char c : s)
    if (!eh_digito_ascii(c)) return false;
  return true;
}

// Splits ":line:column" off the end: the base and the suffix.
std::pair<std::string_view, std::string_view> separar_posicao(std::string_view palavra) {
  std::string_view base = palavra;
  for (;;) {
    auto dois_pontos = base.rfind(':');
    // Peels one ":digits" group per turn from the right: "x.rs:12:5" gives base "x.rs" and suffix
    // ":12:5", while "x.rs:a:5" stops after ":5" and keeps "x.rs:a" as the base.
    if (dois_pontos == std::string_view::npos || !so_digitos(base.substr(dois_pontos + 1))) break;
    base = base.substr(0, dois_pontos);
  }
  return {base, palavra.substr(base.size())};
}

// Keeps only what follows "/registry/src/", up to any second occurrence of it, minus its first
// folder: "/h/.cargo/registry/src/idx/serde-1.0/src/de.rs" gives "<cargo>/serde-1.0/src/de.rs".
// With no slash after the marker, the rest is kept whole.
std::optional<std::string> caminho_de_registro(std::string_view base) {
  constexpr std::string_view kMarca = "/registry/src/";
  auto inicio = base.find(kMarca);
  if (inicio == std::string_view::npos) return std::nullopt;
  std::string_view resto = base.substr(inicio + kMarca.size());
  resto = resto.substr(0, resto.find(kMarca));
  auto barra = resto.find('/');
  if (barra != std::string_view::npos) resto = resto.substr(barra + 1);
  return "<cargo>/" + std::string(resto);
}

bool eh_caminho(std::string_view base) {
  // An absolute path needs a second slash, so "/a/b" counts but "/a" does not.
  if (base.starts_with('/') && base.find('/', 1) != std::string_view::npos) return true;
  if (base.starts_with("~/") || base.starts_with("file://")) return true;
  // The drive form is any character, a colon, then a backslash or slash, as in "C:\x" or "C:/x".
  return base.size() >= 3 && base[1] == ':' && (base[2] == '\\' || base[2] == '/');
}

// Needs no slash and at least three dot-separated parts, each starting with an ASCII letter and
// holding only letters, digits, '-' and '_'. "com.exemplo.app" matches; "a.b", "a..b.c" and
// "v1.2.3" do not.
bool eh_pacote(std::string_view base) {
  if (base.find('/') != std::string_view::npos) return false;
  std::size_t partes = 0;
  std::size_t inicio = 0;
  for (;;) {
    auto fim = base.find('.', inicio);
    // With fim at npos, substr takes everything left, which is the last part.
    std::string_view parte = base.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio);
    if (parte.empty() || !eh_letra_ascii(parte.front())) return false;
    for (char c : parte) {
      if (!eh_letra_ascii(c) && !eh_digito_ascii(c) && c != '-' && c != '_') return false;
    }
    ++partes;
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  return partes >= 3;
}

bool eh_banco(std::string_view base) {
  static constexpr std::array<std::string_view, 6> kFinais = {".db",     ".sqlite", ".sqlite3",
                                                              ".db-wal", ".db-shm", ".workdb"};
  for (std::string_view final : kFinais) {
    // The name must be longer than the ending, so ".db" alone is no database while "a.db" is.
    if (base.size() <= final.size()) continue;
    std::string_view cauda = base.substr(base.size() - final.size());
    bool igual = true;
    for (std::size_t i = 0; i < final.size() && igual; ++i) {
      char c = cauda[i];
      // Only the tail is lowered, and only ASCII, so "Cache.SQLITE" matches ".sqlite".
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      igual = c == final[i];
    }
    if (igual) return true;
  }
  return false;
}

// The rules after the at sign and the trailing punctuation: position suffix, then the markers.
std::string por_marcador(std::string_view palavra) {
  // The registry test runs before the general path test, because a registry path would also pass
  // eh_caminho. The position suffix is put back after each marker, so "/a/b.rs:3:1" gives
  // "<caminho>:3:1".
  auto [base, sufixo] = separar_posicao(palavra);
  if (auto registro = caminho_de_registro(base)) return *registro + std::string(sufixo);
  if (eh_caminho(base)) return "<caminho>" + std::string(sufixo);
  if (eh_pacote(base)) return "<pacote>" + std::string(sufixo);
  if (eh_banco(base)) return "<banco>" + std::string(sufixo);
  // When no marker fits, the word stays as it came, suffix included.
  return std::string(palavra);
}

// Trailing ".:!?" stays as it is after the rewritten rest; a token of only those is judged whole.
std::string sem_pontuacao_final(std::string_view palavra) {
  std::size_t fim = palavra.size();
  while (fim > 0 && eh_pontuacao_final(palavra[fim - 1]))
    --fim;
  // The rest goes back through anonimizar_palavra only when some, but not all, of the word is
  // punctuation. That text is strictly shorter, so the recursion ends: "/a/b." gives "<caminho>.",
  // while "?!" goes to por_marcador as it is.
  if (fim < palavra.size() && fim > 0) {
    return anonimizar_palavra(palavra.substr(0, fim)) + std::string(palavra.substr(fim));
  }
  return por_marcador(palavra);
}

}  // namespace

std::string anonimizar_palavra(std::string_view palavra) {
  // A stack line "name@location" keeps its name and at sign, and each "@" that a location follows splits
  // again: walked as a loop over suffixes of `palavra`, so a long chain costs neither depth nor a rescan.
  const std::size_t ultimo_esquema = palavra.rfind("://");
  std::string saida;
  std::size_t inicio = 0;
  for (;;) {
    std::string_view resto_da_palavra = palavra.substr(inicio);
    // Reached only with an empty word, because every later start follows an '@' that is not the
    // last character.
    if (resto_da_palavra.empty()) return saida;
    auto arroba = resto_da_palavra.find('@');
    // With no '@', or one at the very end, the rest is judged as one word, so "x@" goes to the
    // word rules as it is.
    if (arroba == std::string_view::npos || arroba + 1 == resto_da_palavra.size()) break;
    std::size_t depois = inicio + arroba + 1;
    bool tem_esquema = ultimo_esquema != std::string_view::npos && ultimo_esquema >= depois;
    if (palavra[depois] != '/' && !tem_esquema) {
      if (palavra.find('.', depois) != std::string_view::npos) return saida + "<email>";
      // With no dot, as in "x@y", the rest from inicio is judged as one word.
      break;
    }
    saida += sem_pontuacao_final(resto_da_palavra.substr(0, arroba));
    saida += '@';
    inicio = depois;
  }
  return saida + sem_pontuacao_final(palavra.substr(inicio));
}

// Each word between separators is rewritten by anonimizar_palavra, and each separator is copied as
// it is. caracteres counts code points of the result, not bytes.
std::string anonimizar(std::string_view texto_bruto) {
  const std::string texto = utf8_com_perdas(texto_bruto);
  std::string saida;
  std::size_t caracteres = 0;
  std::size_t inicio_da_palavra = 0;
  std::size_t i = 0;

  auto acrescentar = [&](std::string_view pedaco) {
    saida += pedaco;
    // Counts by stepping over each encoded character's length.
    for (std::size_t j = 0; j < pedaco.size(); j += decodificar_utf8(pedaco.substr(j)).tamanho)
      ++caracteres;
  };

  // Once the result is past the cap, the rest of the text cannot change what is kept.
  while (i < texto.size() && caracteres <= kMaximoDeCaracteres) {
    PassoUtf8 passo = decodificar_utf8(std::string_view(texto).substr(i));
    if (eh_separador(passo.cp)) {
      // The word before the separator goes first, then the separator itself. A run of separators
      // yields empty words, which come back empty.
      acrescentar(
          anonimizar_palavra(std::string_view(texto).substr(inicio_da_palavra, i - inicio_da_palavra)));
      acrescentar(std::string_view(texto).substr(i, passo.tamanho));
      inicio_da_palavra = i + passo.tamanho;
    }
    i += passo.tamanho;
  }
  // The word after the last separator is added only when the cap was not yet passed.
  if (caracteres <= kMaximoDeCaracteres)
    acrescentar(anonimizar_palavra(std::string_view(texto).substr(inicio_da_palavra)));
  // A result within the cap is returned without an ellipsis.
  if (caracteres <= kMaximoDeCaracteres) return saida;

  std::size_t corte = 0;
  // Walks kMaximoDeCaracteres code points to find the byte where they end, so the cut never splits
  // a multi-byte character. The result is those characters plus the ellipsis.
  for (std::size_t n = 0; n < kMaximoDeCaracteres; ++n)
    corte += decodificar_utf8(std::string_view(saida).substr(corte)).tamanho;
  saida.resize(corte);
  saida += "\u2026";
  return saida;
}

}  // namespace cvl::relato
