/*
 * Tests parsers of adb and shell output with tables of inputs that pin which lines are kept, how
 * fields are trimmed and which inputs are rejected. The last test covers LeitorDaCopia, which
 * reads a framed pull response into a Destino and returns the remote state from terminar. Each
 * response is fed in chunks of 1 byte, 7 bytes and all at once, so the reader must reach the same
 * result however its input is split.
 */
#include "cvl/device/saida_do_adb.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cvl::device {
namespace {

TEST(LerAparelhos, ReadsTheLinesOfTheKnownStates) {
  const std::string saida =
      "List of devices attached\n"
      "ZX1G22                 device product:sdk_phone model:Pixel_7 device:emu64 transport_id:1\r\n"
      "R58M123 unauthorized usb:1-1 transport_id:2\n"
      "emulator-5556\toffline\n"
      "rec1 recovery model:X\n"
      "side sideload\n"
      "boot bootloader\n"
      "nope no permissions; see [http://developer.android.com/tools/device.html]\n"
      "* daemon not running; starting now at tcp:5037\n"
      "solitario\n"
      "vazio device model: device:\n"
      "dois device model:A model:B device:x device:y\n"
      "\n";
  // Only the device, unauthorized and offline states are kept. Recovery, sideload, bootloader, no
  // permissions, the daemon notice, the header and an id with no state are dropped. A tab also
  // separates words and a trailing \r is trimmed. Without model: the second field is the id, but
  // an empty model: gives an empty string, and a repeated key keeps its last value.
  const std::vector<Device> esperados = {
      {"ZX1G22", "Pixel_7", "emu64", EstadoDoAparelho::device, Plataforma::android},
      {"R58M123", "R58M123", "", EstadoDoAparelho::unauthorized, Plataforma::android},
      {"emulator-5556", "emulator-5556", "", EstadoDoAparelho::offline, Plataforma::android},
      {"vazio", "", "", EstadoDoAparelho::device, Plataforma::android},
      {"dois", "B", "y", EstadoDoAparelho::device, Plataforma::android},
  };
  EXPECT_EQ(ler_aparelhos(saida), esperados);
  EXPECT_TRUE(ler_aparelhos("List of devices attached\n\n").empty());
}

TEST(LerLinhaDeVarredura, KeepsWellFormedDatabaseLines) {
  struct Caso {
    std::string linha;
    std::optional<LinhaDeVarredura> esperada;
  };
  // The path must end in .db in any letter case and loses only one leading ./. The size must be
  // digits, optionally led by +, that fit 64 bits; blanks and \r around it are trimmed. The
  // package is trimmed but may not contain spaces, and a missing or extra field rejects the line.
  const Caso casos[] = {
      {"com.a.b|./databases/x.db|512", LinhaDeVarredura{"com.a.b", "databases/x.db", 512}},
      {"com.a.b|./databases/x.DB|512", LinhaDeVarredura{"com.a.b", "databases/x.DB", 512}},
      {"com.a.b|./x.sqlite|1", std::nullopt},
      {"com.a.b|./x.db3|1", std::nullopt},
      {"com.a.b|./x.db-wal|1", std::nullopt},
      {"com.a.b|./db|1", std::nullopt},
      {"com.a.b|./.db|1", LinhaDeVarredura{"com.a.b", ".db", 1}},
      {"com.a.b|././x.db|1", LinhaDeVarredura{"com.a.b", "./x.db", 1}},
      {"com.a.b|x.db|", std::nullopt},
      {"com.a.b|x.db|-1", std::nullopt},
      {"com.a.b|x.db|1 2", std::nullopt},
      {"com.a.b|x.db|18446744073709551616", std::nullopt},
      {"com.a.b|x.db|18446744073709551615", LinhaDeVarredura{"com.a.b", "x.db", 18446744073709551615u}},
      {"com.a.b|x.db|+5", LinhaDeVarredura{"com.a.b", "x.db", 5}},
      {"com.a.b|x.db|  7 \r", LinhaDeVarredura{"com.a.b", "x.db", 7}},
      {"com.a.b|./a|b.db|7", std::nullopt},
      {"com.a.b |./x.db|7", LinhaDeVarredura{"com.a.b", "x.db", 7}},
      {"com.a.b|./my dir/x.db|7", LinhaDeVarredura{"com.a.b", "my dir/x.db", 7}},
      {"not a package|./x.db|7", std::nullopt},
      {"com.a.b|./x.db", std::nullopt},
      {"com.a.b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ler_linha_de_varredura(c.linha), c.esperada) << c.linha;
}

TEST(TemExtensaoDb, LooksAtTheLastDotOfTheFileName) {
  // The extension is read from the text after the last slash, so a trailing slash leaves no name
  // and gives false, while .db alone counts.
  const std::pair<const char*, bool> casos[] = {
      {"a.db", true},   {"a.Db", true},    {"a.dB", true},      {"d/a.DB", true},
      {".db", true},    {"a.db/x", false}, {"a.db.bak", false}, {"db", false},
      {"a.dbx", false}, {"a.", false},     {"", false},         {"x.db/", false},
  };
  for (const auto& [caminho, esperado] : casos)
    EXPECT_EQ(tem_extensao_db(caminho), esperado) << caminho;
}

TEST(LerListagem, ReadsNamesAfterTheSeventhWord) {
  const std::string texto =
      "total 24\n"
      "-rw-rw---- 1 u0_a1 u0_a1 4096 2024-01-01 12:00 app.db\r\n"
      "-rw-rw---- 1 u0_a1 u0_a1 0 2024-01-01 12:00 app.db-wal  \n"
      "-rw-rw---- 1 u0_a1 u0_a1 x 2024-01-01 12:00 nao-numero.db\n"
      "-rw-rw---- 1 u0_a1 u0_a1 12 2024-01-01 12:00 nome com  blanks\n"
      "-rw-r--r-- 1 root root 5 Dec 16 05:49 data-em-tres.db-wal\n"
      "   \n"
      "curta 1 2 3 4 5 6\n";
  // The size is the fifth word and the name is everything after the seventh, keeping inner runs of
  // blanks but not trailing blanks or \r. A non-numeric size or fewer than eight words drops the
  // line. A date written in three words leaves the time inside the name.
  const std::vector<EntradaDeListagem> esperadas = {
      {"app.db", 4096},
      {"app.db-wal", 0},
      {"nome com  blanks", 12},
      {"05:49 data-em-tres.db-wal", 5},
  };
  EXPECT_EQ(ler_listagem(texto), esperadas);
}

TEST(NomeDoArquivo, IsTheTextAfterTheLastSlash) {
  EXPECT_EQ(nome_do_arquivo("databases/app.db"), "app.db");
  EXPECT_EQ(nome_do_arquivo("app.db"), "app.db");
  // A trailing slash gives an empty name.
  EXPECT_EQ(nome_do_arquivo("a/b/"), "");
  EXPECT_EQ(nome_do_arquivo(""), "");
}

TEST(LerLinhaDeEstado, ReadsSizeAndTimeWords) {
  struct Caso {
    std::string linha;
    EstadoDeArquivo esperado;
  };
  // The size becomes 0 when the first word isn't an unsigned number that fits 64 bits; a leading +
  // is accepted. The time word is still kept as text, and words after the second are ignored.
  const Caso casos[] = {
      {"4096 1700000000", {4096, "1700000000"}},
      {"4096", {4096, ""}},
      {"abc 1700000000", {0, "1700000000"}},
      {"-5 17", {0, "17"}},
      {"+5 17 extra", {5, "17"}},
      {"18446744073709551616 1", {0, "1"}},
      {"", {0, ""}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(ler_linha_de_estado(c.linha), c.esperado) << c.linha;
}

}  // namespace
}  // namespace cvl::device

namespace cvl::device {
namespace {

// Keeps the files of a pull in memory.
class ArquivosEmMemoria final : public LeitorDaCopia::Destino {
 public:
  // The reader calls this when the response restarts, so a retried pull keeps only the last
  // attempt's files.
  Resultado<void> recomecar() override {
    arquivos.clear();
    return {};
  }
  Resultado<void> abrir(char letra) override {
    aberto_ = letra;
    // Creates the entry even if no bytes follow, so an empty file still appears in the map.
    arquivos[letra];
    return {};
  }
  Resultado<void> escrever(std::string_view bytes) override {
    // Appends to the last opened letter; bytes written before any abrir land under letter 0.
    arquivos[aberto_].append(bytes);
    return {};
  }
  Resultado<void> fechar() override { return {}; }

  std::map<char, std::string> arquivos;

 private:
  char aberto_ = 0;
};

TEST(LeitorDaCopia, TakesOnlyAWholeAnswerWhateverItsPieces) {
  // The length is passed because the bytes hold NULs that would end a C string early; the text
  // begins with the standard 16-byte SQLite header.
  const std::string db = std::string("SQLite format 3\0\r\n\0\n", 20);
  // Expected back unchanged as assinatura; its first word, 20, matches the size declared for m.
  const std::string estado = "20 1 2 a b c 53 | - | - | 3 1 4 a b c";
  // Each file is framed as cvl:arquivo, a letter and a byte count, followed by exactly that many
  // raw bytes, so j's contents can hold a newline and need no terminator.
  const std::string tentativa =
      "cvl:antes " + estado + "\ncvl:arquivo m 20\n" + db + "cvl:arquivo j 3\n" + "j\nj";
  // A missing cvl:fim, a cut stream, a response with m but no j, or a declared size of 21 against
  // the state's 20 give device_unreachable. Bytes without the SQLite header, cvl:nao-comum and an
  // empty response give permission_denied. cvl:instavel after a retry gives database_locked.
  const struct {
    const char* nome;
    std::string resposta;
    std::optional<CodigoDeErro> codigo;
  } casos[] = {
      {"inteira", tentativa + "cvl:fim\n", std::nullopt},
      {"de novo", "cvl:antes 1 | - | - | -\ncvl:arquivo m 1\nxcvl:de-novo\n" + tentativa + "cvl:fim\n",
       std::nullopt},
      {"sem fim", tentativa, CodigoDeErro::device_unreachable},
      {"cortada", tentativa.substr(0, 40), CodigoDeErro::device_unreachable},
      {"arquivo que falta", "cvl:antes " + estado + "\ncvl:arquivo m 20\n" + db + "cvl:fim\n",
       CodigoDeErro::device_unreachable},
      {"tamanho que nao e o do estado", "cvl:antes " + estado + "\ncvl:arquivo m 21\n" + db + "-cvl:fim\n",
       CodigoDeErro::device_unreachable},
      {"sem cabecalho", "cvl:antes 3 | - | - | -\ncvl:arquivo m 3\nabccvl:fim\n",
       CodigoDeErro::permission_denied},
      {"ausente", "cvl:ausente\n", CodigoDeErro::database_not_found},
      {"nao comum", "cvl:nao-comum\n", CodigoDeErro::permission_denied},
      {"instavel", "cvl:antes 1 | - | - | -\ncvl:arquivo m 1\nxcvl:de-novo\ncvl:instavel\n",
       CodigoDeErro::database_locked},
      {"queixa do run-as", "run-as: package not debuggable: com.a.b\n", CodigoDeErro::not_debuggable},
      {"vazia", "", CodigoDeErro::permission_denied},
  };
  for (const auto& c : casos) {
    // Chunks of 1 and 7 bytes split markers and file bodies at many points; size + 1 delivers the
    // whole response in one call.
    for (std::size_t pedaco : {std::size_t{1}, std::size_t{7}, c.resposta.size() + 1}) {
      SCOPED_TRACE(std::string(c.nome) + ", pedacos de " + std::to_string(pedaco));
      ArquivosEmMemoria arquivos;
      LeitorDaCopia leitor(arquivos);
      Resultado<EstadoRemoto> r = EstadoRemoto{};
      // Feeding stops at the first chunk ler rejects, and terminar runs only if every chunk was
      // accepted.
      for (std::size_t i = 0; i < c.resposta.size() && r; i += pedaco) {
        if (auto lido = leitor.ler(std::string_view(c.resposta).substr(i, pedaco)); !lido) {
          r = std::unexpected(lido.error());
        }
      }
      if (r) r = leitor.terminar();
      if (c.codigo) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, *c.codigo) << r.error().mensagem();
        continue;
      }
      ASSERT_TRUE(r.has_value()) << r.error().mensagem();
      EXPECT_EQ(r->assinatura, estado);
      EXPECT_EQ(r->tamanho, 20u);
      // In the de novo case the first attempt wrote x under m; recomecar discarded it, so only the
      // final attempt's files remain.
      EXPECT_EQ(arquivos.arquivos, (std::map<char, std::string>{{'m', db}, {'j', "j\nj"}}));
    }
  }
}

}  // namespace
}  // namespace cvl::device
