/*
 * Checks that resumir_arquivo reports a file's byte size with its SHA-256 and MD5 digests as
 * lowercase hex text, and that a missing file yields an error coded permission_denied.
 */
#include "resumo_do_arquivo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "aparelho_falso.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::device {
namespace {

TEST(ResumoDoArquivo, GivesTheSizeAndTheChecksumsThatTheDeviceToolsPrint) {
  // Every byte value five times over plus 'x', 1281 bytes in all, so NULs and bytes above 127 pass
  // through the reader.
  std::string muitos;
  for (int i = 0; i < 5 * 256; ++i)
    muitos += static_cast<char>(i % 256);
  muitos += 'x';
  struct Caso {
    std::string bytes;
    std::string sha256;
    std::string md5;
  };
  const Caso casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "900150983cd24fb0d6963f7d28e17f72"},
      // Several blocks, the last one short.
      {muitos, "fc6996b88d6e031403efcd3e0fd29d1bb70eae79ee580b18650a774a3ca463d8",
       "9d8ab5918b9313fd7d9c3dfd1288582c"},
  };
  ::cvl::teste::PastaTemporaria pasta("cvl-resumo");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.bytes.size());
    // Each case rewrites the same path before it is summarised again.
    teste::escrever(pasta.caminho() / "arquivo", c.bytes);
    const auto resumo = resumir_arquivo(pasta.caminho() / "arquivo");
    ASSERT_TRUE(resumo.has_value()) << resumo.error().mensagem();
    EXPECT_EQ(resumo->tamanho, c.bytes.size());
    EXPECT_EQ(resumo->sha256, c.sha256);
    EXPECT_EQ(resumo->md5, c.md5);
  }
  const auto ausente = resumir_arquivo(pasta.caminho() / "nenhum");
  ASSERT_FALSE(ausente.has_value());
  // A file that doesn't exist is reported as permission_denied, not under a separate not-found
  // code.
  EXPECT_EQ(ausente.error().code, CodigoDeErro::permission_denied);
}

}  // namespace
}  // namespace cvl::device
