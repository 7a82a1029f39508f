// Signatures made by the real signing tool: a known-answer fixture, and keys and signatures that minisign
// makes in each test.
#include "cvl/atualizacao/assinatura.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apoio.hpp"
#include "cvl/core/processo.hpp"

namespace cvl::atualizacao {
namespace {
namespace fs = std::filesystem;

using teste::ler;

// Uses the original alphabet with padding, the form the tests hand to ler_chave_publica and
// ler_assinatura_base64.
std::string base64(std::string_view bytes) {
  std::string saida(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(saida.data(), saida.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  saida.resize(saida.size() - 1);  // the terminating NUL
  return saida;
}

// Hashes the whole input in one piece with the same Resumo the install feeds piece by piece.
std::array<std::uint8_t, kTamanhoDoResumo> resumo_de(std::string_view bytes) {
  Resumo r;
  r.acrescentar(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return r.concluir();
}

// Runs instalar's checks without a download or an install: parse the key, parse the raw signature
// file (not Base64), verify the hash. Errors pass through unchanged so the tests can compare their
// exact texts.
Resultado<void> conferir(const std::string& chave_b64, const std::string& assinatura,
                         std::string_view arquivo) {
  auto chave = ler_chave_publica(chave_b64);
  if (!chave) return std::unexpected(chave.error());
  auto a = ler_assinatura(assinatura);
  if (!a) return std::unexpected(a.error());
  return verificar(*chave, *a, resumo_de(arquivo));
}

// A fixture made by the signing tool shows that parser and verifier agree with its real file
// format, not only with signatures made during the test.
TEST(Assinatura, AKnownSignatureOfTheSigningToolPasses) {
  const std::string chave = base64(ler(fs::path(CVL_FIXTURES) / "chave.pub"));
  ASSERT_EQ(chave.size(), 152u);
  const std::string assinatura = ler(fs::path(CVL_FIXTURES) / "pacote.bin.minisig");
  const std::string pacote = ler(fs::path(CVL_FIXTURES) / "pacote.bin");
  EXPECT_TRUE(conferir(chave, assinatura, pacote));
  // The Base64 of the same file is the form a manifest carries.
  auto a = ler_assinatura_base64(base64(assinatura));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->comentario_confiavel, "timestamp:1765000000 version:1.2.3");
  EXPECT_TRUE(comentario_nomeia_versao(a->comentario_confiavel, "1.2.3"));

  // The older form, which signs the whole file, is refused even though it is valid.
  const std::string legado = ler(fs::path(CVL_FIXTURES) / "legado.minisig");
  auto refusada = conferir(chave, legado, pacote);
  ASSERT_FALSE(refusada);
  EXPECT_EQ(refusada.error().mensagem(),
            "a assinatura do pacote nao e feita sobre o resumo BLAKE2b do arquivo");
}

// A key pair and signatures made by minisign in a fresh folder.
class Minisign : public ::testing::Test {
 protected:
  // Each test starts with a fresh key pair named "chave" in its own folder.
  void SetUp() override { chave_ = gerar("chave"); }

  void rodar(const std::vector<std::string>& argumentos) {
    auto saida = rodar_processo("minisign", argumentos);
    ASSERT_TRUE(saida) << "minisign: " << saida.error().texto();
    ASSERT_TRUE(saida->termino.sucesso()) << saida->erros;
  }

  // Base64 of a new public-key file; its secret key is <nome>.sec.
  std::string gerar(const std::string& nome) {
    // -W makes the secret key without a password, so signing needs no prompt.
    rodar({"-G", "-W", "-p", (pasta_ / (nome + ".pub")).string(), "-s", (pasta_ / (nome + ".sec")).string()});
    return base64(ler(pasta_ / (nome + ".pub")));
  }

  // The signature file of `conteudo` under the secret key `nome`, with `comentario` as trusted comment.
  std::string assinar(const std::string& conteudo, const std::string& comentario,
                      const std::string& nome = "chave") {
    // Every call signs under the same file names, so it overwrites the previous package and
    // signature; the result is read back before the next call.
    const fs::path arquivo = pasta_ / "pacote";
    std::ofstream(arquivo, std::ios::binary) << conteudo;
    rodar({"-S", "-s", (pasta_ / (nome + ".sec")).string(), "-m", arquivo.string(), "-x",
           (pasta_ / "pacote.minisig").string(), "-t", comentario});
    return ler(pasta_ / "pacote.minisig");
  }

  teste::PastaTemporaria temporaria_{"cvl-minisign"};
  // Declared after temporaria_, so it refers to a folder that already exists; the order of these
  // members matters.
  const fs::path& pasta_ = temporaria_.caminho();
  std::string chave_;
};

// Each rejected case changes exactly one thing relative to a good signature.
TEST_F(Minisign, BothSignaturesMustPassAndTheKeyMustBeTheConfiguredOne) {
  const std::string pacote = "um executavel\n";
  const std::string boa = assinar(pacote, "version:2.0.0");
  ASSERT_TRUE(conferir(chave_, boa, pacote));

  // A second key pair, used both to sign with and to check against.
  const std::string outra_chave = gerar("outra");
  const std::string de_outra = assinar(pacote, "version:2.0.0", "outra");

  // The trusted comment line changed after signing: the global signature fails.
  std::string comentario_trocado = boa;
  // Replaces the 13 characters of "version:2.0.0" in the trusted comment line.
  comentario_trocado.replace(comentario_trocado.find("version:2.0.0"), 13, "version:9.0.0");
  // One character of the first signature changed.
  std::string primeira_trocada = boa;
  // The second line of a signature file holds the signature in Base64. The expected text shows
  // that offset 20 falls past the key id, so the failure is the signature's, not the key's.
  const auto linha2 = primeira_trocada.find('\n') + 1;
  // Writes 'B' when the character is already 'A', so it always changes.
  primeira_trocada[linha2 + 20] = primeira_trocada[linha2 + 20] == 'A' ? 'B' : 'A';

  struct Caso {
    const char* nome;
    std::string chave;
    std::string assinatura;
    std::string pacote;
    std::string falha;
  };
  // Each case expects its exact failure text, so a check that fails for the wrong reason is
  // caught.
  const Caso casos[] = {
      {"package changed", chave_, boa, pacote + "x", "a assinatura do pacote nao confere"},
      {"package cut short", chave_, boa, pacote.substr(1), "a assinatura do pacote nao confere"},
      {"trusted comment changed", chave_, comentario_trocado, pacote,
       "a assinatura do comentario confiavel do pacote nao confere"},
      {"signature changed", chave_, primeira_trocada, pacote, "a assinatura do pacote nao confere"},
      {"signed by another key", chave_, de_outra, pacote,
       "o pacote foi assinado com outra chave que nao a chave de atualizacao"},
      {"checked against another key", outra_chave, boa, pacote,
       "o pacote foi assinado com outra chave que nao a chave de atualizacao"},
      {"no signature", chave_, "", pacote,
       "a assinatura do pacote nao e um arquivo de assinatura do minisign"},
      {"signature file cut", chave_, boa.substr(0, boa.rfind("trusted")), pacote,
       "a assinatura do pacote nao e um arquivo de assinatura do minisign"},
      {"not a key", base64("untrusted comment: x\nabc\n"), boa, pacote,
       "a chave publica de atualizacao nao e uma chave Ed25519 do minisign"},
      {"key not in Base64", "RWQk!", boa, pacote, "a chave publica de atualizacao nao esta em Base64"},
  };
  // Stops at the first case that unexpectedly passes and names it.
  for (const Caso& c : casos) {
    auto r = conferir(c.chave, c.assinatura, c.pacote);
    ASSERT_FALSE(r) << c.nome;
    EXPECT_EQ(r.error().mensagem(), c.falha) << c.nome;
  }
  // Text that is not Base64 fails before any minisign format check.
  EXPECT_EQ(ler_assinatura_base64("nao e base64!").error().mensagem(),
            "a assinatura do pacote nao esta em Base64");
}

// The cases expect the version right after "version:", starting at a word and ending at whitespace
// or the end. So "1.2.3" names neither "version:1.2.30" nor "version:1.2.3-rc.1", and a space
// after the colon fails.
TEST(Assinatura, TheTrustedCommentNamesAVersionAsOneWholeWord) {
  struct Caso {
    const char* comentario;
    const char* versao;
    bool nomeia;
  };
  const Caso casos[] = {
      {"version:1.2.3", "1.2.3", true},
      {"timestamp:1 version:1.2.3", "1.2.3", true},
      {"timestamp:1\tfile:corvalen\tversion:1.2.3\thashed", "1.2.3", true},
      {"version:1.2.3", "1.2.30", false},
      {"version:1.2.30", "1.2.3", false},
      {"version:1.2.3-rc.1", "1.2.3", false},
      {"xversion:1.2.3", "1.2.3", false},
      {"version: 1.2.3", "1.2.3", false},
      {"timestamp:1 file:corvalen hashed", "1.2.3", false},
      {"", "1.2.3", false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(comentario_nomeia_versao(c.comentario, c.versao), c.nomeia)
        << c.comentario << " / " << c.versao;
  }
}

}  // namespace
}  // namespace cvl::atualizacao
