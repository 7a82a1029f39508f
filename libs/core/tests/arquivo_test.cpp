#include "cvl/core/arquivo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "cvl/core/erro.hpp"
#include "cvl/teste/fifo.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl {
namespace {

namespace fs = std::filesystem;

class ArquivoComum : public ::testing::Test {
 protected:
  teste::PastaTemporaria pasta_{"cvl-arquivo"};
  const fs::path raiz_ = pasta_.caminho();
};

TEST_F(ArquivoComum, AbreUmArquivoComumQueDepoisBloqueiaComoQualquerOutro) {
  std::ofstream(raiz_ / "a.txt") << "conteudo";
  auto d = abrir_arquivo_comum(raiz_ / "a.txt", O_RDONLY);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(::fcntl(d->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(d->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "a.txt"), "conteudo");

  auto criado = abrir_arquivo_comum(raiz_ / "novo", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(criado);
  EXPECT_TRUE(fs::is_regular_file(raiz_ / "novo"));
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "sumido").error(), std::errc::no_such_file_or_directory);
}

TEST_F(ArquivoComum, RecusaDeImediatoOQueNaoEArquivoComum) {
  teste::Fifo fifo(raiz_ / "fila");
  fs::create_directory(raiz_ / "pasta");
  for (const fs::path& caminho : {fifo.caminho(), raiz_ / "pasta", fs::path("/dev/null")}) {
    for (int flags : {O_RDONLY, O_RDWR, O_WRONLY | O_APPEND | O_CREAT}) {
      std::expected<Descritor, std::error_code> d;
      ASSERT_TRUE(teste::responde_a_tempo([&] { d = abrir_arquivo_comum(caminho, flags); }, fifo))
          << caminho << " " << flags;
      ASSERT_FALSE(d) << caminho;
      if (caminho == raiz_ / "pasta" && flags != O_RDONLY) {
        EXPECT_EQ(d.error(), std::errc::is_a_directory);
      } else {
        EXPECT_EQ(d.error(), FalhaDeArquivo::nao_e_comum) << caminho << " " << flags;
      }
    }
    std::expected<std::string, std::error_code> texto;
    ASSERT_TRUE(teste::responde_a_tempo([&] { texto = ler_arquivo_comum(caminho); }, fifo));
    EXPECT_EQ(texto.error(), FalhaDeArquivo::nao_e_comum);
  }
  EXPECT_EQ(erro_de_io(make_error_code(FalhaDeArquivo::nao_e_comum)).mensagem(), "nao e um arquivo comum");
}

TEST_F(ArquivoComum, LerTemLimite) {
  std::ofstream(raiz_ / "a.txt") << std::string(100, 'x');
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "a.txt", 100), std::string(100, 'x'));
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "a.txt", 99).error(), FalhaDeArquivo::grande_demais);
}

}  // namespace
}  // namespace cvl
