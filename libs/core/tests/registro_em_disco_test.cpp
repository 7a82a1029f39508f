#include "cvl/core/registro_em_disco.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "cvl/teste/fifo.hpp"
#include "cvl/teste/pasta_temporaria.hpp"
#include "cvl/teste/temporarios.hpp"

namespace cvl {
namespace {

namespace fs = std::filesystem;

std::string conteudo(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

class RegistroEmDisco : public ::testing::Test {
 protected:
  teste::PastaTemporaria pasta_{"cvl-registro"};
  const fs::path registro_ = pasta_.caminho() / "r";
};

// A record reads back as written, whatever bytes it holds, and replaces the one before whole; a leftover
// temporary file of a killed write (here a link to a file of someone else) is made anew, never written
// through.
TEST_F(RegistroEmDisco, ReadsBackAsWrittenAndReplacesTheOldOneWhole) {
  for (const std::string& texto :
       {std::string("um\nselo dois\n"), std::string(), std::string("\0\n\xff\n", 4)}) {
    ASSERT_FALSE(gravar_registro(registro_, texto));
    EXPECT_EQ(ler_registro(registro_), texto);
  }
  const fs::path alheio = pasta_.caminho() / "alheio";
  std::ofstream(alheio) << "intacto";
  teste::plantar_nos_temporarios(registro_, [&](const fs::path& nome) { fs::create_symlink(alheio, nome); });
  ASSERT_FALSE(gravar_registro(registro_, "novo\n"));
  EXPECT_EQ(ler_registro(registro_), "novo\n");
  EXPECT_EQ(conteudo(alheio), "intacto");
  // Only whole lines: a last one without its line feed is refused, the record left as it was.
  EXPECT_EQ(gravar_registro(registro_, "sem fim"), std::errc::invalid_argument);
  EXPECT_EQ(ler_registro(registro_), "novo\n");
  EXPECT_EQ(teste::temporarios_de(registro_), teste::kNomesTemporarios - 1) << "one planted name was taken";
  struct stat st {};
  ASSERT_EQ(::stat(registro_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Anything but a whole record of ours is none: cut short at any byte, changed, missing, too big, a FIFO
// (answered at once, never waited on).
TEST_F(RegistroEmDisco, AnythingButAWholeRecordIsNone) {
  ASSERT_FALSE(gravar_registro(registro_, "linha 1\nlinha 2\n"));
  const std::string inteiro = conteudo(registro_);
  for (std::size_t n = 0; n < inteiro.size(); ++n) {
    std::ofstream(registro_, std::ios::binary | std::ios::trunc) << inteiro.substr(0, n);
    EXPECT_FALSE(ler_registro(registro_)) << n;
  }
  std::string mudado = inteiro;
  mudado[3] = 'X';
  std::ofstream(registro_, std::ios::binary | std::ios::trunc) << mudado;
  EXPECT_FALSE(ler_registro(registro_));
  std::ofstream(registro_, std::ios::binary | std::ios::trunc) << inteiro;
  EXPECT_TRUE(ler_registro(registro_));
  EXPECT_FALSE(ler_registro(registro_, inteiro.size() - 1));
  EXPECT_FALSE(ler_registro(pasta_.caminho() / "nenhum"));

  fs::remove(registro_);
  teste::Fifo fifo(registro_);
  std::optional<std::string> lido = "nada";
  ASSERT_TRUE(teste::responde_a_tempo([&] { lido = ler_registro(registro_); }, fifo));
  EXPECT_FALSE(lido);
}

// A folder where the record cannot be made leaves nothing behind and says so.
TEST_F(RegistroEmDisco, AFailedWriteLeavesTheOldRecordAndNoTemporaryFile) {
  ASSERT_FALSE(gravar_registro(registro_, "velho\n"));
  // Every temporary name taken by a folder: none can be made.
  teste::plantar_nos_temporarios(registro_, [](const fs::path& nome) { fs::create_directory(nome); });
  EXPECT_TRUE(gravar_registro(registro_, "novo\n"));
  EXPECT_EQ(ler_registro(registro_), "velho\n");
}

}  // namespace
}  // namespace cvl
