// Random bytes from `getrandom(2)`, and the version-4 UUIDs made of them.
#include "cvl/core/aleatorio.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "cvl/core/panico.hpp"
#include "cvl/core/texto.hpp"

namespace cvl {

// Fills the span by calling getrandom repeatedly, because one call may return fewer bytes than
// asked. EINTR retries, and any other failure panics, so a caller never gets a partly filled
// buffer.
void bytes_aleatorios(std::span<std::byte> destino) {
  std::size_t feito = 0;
  while (feito < destino.size()) {
    ssize_t n = getrandom(destino.data() + feito, destino.size() - feito, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panico("fonte aleatoria do sistema falhou: " + texto_de_erro_do_sistema(errno));
    }
    feito += static_cast<std::size_t>(n);
  }
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  bytes_aleatorios(std::as_writable_bytes(std::span(b)));
  // Keeps the low nibble and sets the high nibble to 4, the version. For example, 0xA7 becomes
  // 0x47.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to binary 10, the variant. For example, 0xFF
  // becomes 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string texto;
  texto.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 layout of 36 characters
    // reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) texto.push_back('-');
    texto.push_back(kHex[b[i] >> 4]);
    texto.push_back(kHex[b[i] & 0x0F]);
  }
  return texto;
}

}  // namespace cvl
