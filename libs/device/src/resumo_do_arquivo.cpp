// The size, SHA-256 and MD5 of a local file.
#include "resumo_do_arquivo.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <span>
#include <vector>

#include "cvl/core/arquivo.hpp"

namespace cvl::device {

namespace {

// RFC 1321, fed in pieces.
class Md5 {
 public:
  // Bytes are copied one at a time into the 64-byte block, which is compressed and reset each time
  // it fills. Callers may therefore split the input at any point, and total_ counts only the
  // caller's bytes.
  void acrescentar(std::span<const unsigned char> bytes) {
    total_ += bytes.size();
    for (unsigned char b : bytes) {
      bloco_[cheio_++] = b;
      if (cheio_ == bloco_.size()) {
        processar();
        cheio_ = 0;
      }
    }
  }

  std::string terminar() {
    // The bit count is taken before padding, so the padding bytes appended below through
    // acrescentar do not enter the length.
    const std::uint64_t bits = total_ * 8;
    const unsigned char um = 0x80;
    acrescentar({&um, 1});
    const unsigned char zero = 0;
    // Padding may spill into an extra block. For example, after 60 data bytes the marker lands at
    // index 60, zeros fill to 64 and compress, then 56 more zeros follow before the length.
    while (cheio_ != 56)
      acrescentar({&zero, 1});
    // The 64-bit length goes in low byte first. It brings the block to exactly 64 bytes, so the
    // last acrescentar compresses it.
    for (int i = 0; i < 8; ++i) {
      const auto b = static_cast<unsigned char>(bits >> (8 * i));
      acrescentar({&b, 1});
    }
    std::string hex;
    // Each state word is written low byte first, giving 32 lower-case hex digits. The state has by
    // now been padded, so further use of the object would not give a fresh digest.
    for (std::uint32_t palavra : estado_) {
      for (int i = 0; i < 4; ++i)
        hex += fmt::format("{:02x}", (palavra >> (8 * i)) & 0xff);
    }
    return hex;
  }

 private:
  void processar() {
    static constexpr std::uint32_t kSeno[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
    };
    static constexpr int kGiro[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) {
      // The block is read as 16 little-endian 32-bit words.
      m[i] = std::uint32_t(bloco_[4 * i]) | std::uint32_t(bloco_[4 * i + 1]) << 8 |
             std::uint32_t(bloco_[4 * i + 2]) << 16 | std::uint32_t(bloco_[4 * i + 3]) << 24;
    }
    auto [a, b, c, d] = estado_;
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      // The 64 steps form four rounds of 16, each round with its own mixing function and its own
      // order for picking message words.
      switch (i / 16) {
        case 0:
          f = (b & c) | (~b & d), g = i;
          break;
        case 1:
          f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d, g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d), g = (7 * i) % 16;
          break;
      }
      f += a + kSeno[i] + m[g];
      a = d;
      d = c;
      c = b;
      b += std::rotl(f, kGiro[i / 16][i % 4]);
    }
    // Adding the block's result into the running state chains each block onto the ones before it.
    estado_[0] += a;
    estado_[1] += b;
    estado_[2] += c;
    estado_[3] += d;
  }

  std::array<std::uint32_t, 4> estado_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::array<unsigned char, 64> bloco_{};
  std::size_t cheio_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace

Resultado<ResumoDoArquivo> resumir_arquivo(const std::filesystem::path& arquivo) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  Descritor d(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC));
  if (d.fd() < 0) return std::unexpected(erro_de_io(errno));
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  Md5 md5;
  ResumoDoArquivo resumo;
  // One 64 KiB buffer is reused for every read, so the file is read once. Each chunk feeds both
  // digests and the size count.
  std::vector<unsigned char> pedaco(1 << 16);
  for (;;) {
    const ssize_t n = ::read(d.fd(), pedaco.data(), pedaco.size());
    // A read interrupted by a signal is retried. Any other failure returns the errno-based error,
    // and zero bytes means end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(erro_de_io(errno));
    if (n == 0) break;
    const std::span<const unsigned char> lidos(pedaco.data(), static_cast<std::size_t>(n));
    crypto_hash_sha256_update(&sha, lidos.data(), lidos.size());
    md5.acrescentar(lidos);
    resumo.tamanho += lidos.size();
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> soma{};
  crypto_hash_sha256_final(&sha, soma.data());
  // Lower-case hex, two digits per byte, 64 in all.
  for (unsigned char b : soma)
    resumo.sha256 += fmt::format("{:02x}", b);
  resumo.md5 = md5.terminar();
  return resumo;
}

}  // namespace cvl::device
