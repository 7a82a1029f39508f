/*
 * Tests the file helpers through a fixture that gives each test its own temporary folder under
 * raiz_. Opening accepts only regular files, returning blocking, close-on-exec descriptors, and
 * refuses FIFOs, folders and devices promptly; reads honour size limits, including across a pipe.
 * Atomic replacement makes mode 0600 files, does not write through a link planted at a temporary
 * name, and leaves no temporaries after a failed rename or a race between two processes. The
 * private-folder check refuses open, linked, non-folder or foreign paths, repairing only this
 * user's open folders when asked with SePastaAberta::fechar.
 */
#include "cvl/core/arquivo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/teste/dois_processos.hpp"
#include "cvl/teste/fifo.hpp"
#include "cvl/teste/pasta_temporaria.hpp"
#include "cvl/teste/temporarios.hpp"

namespace cvl {
namespace {

namespace fs = std::filesystem;

// raiz_ is declared after pasta_, so the folder exists before its path is read.
class ArquivoComum : public ::testing::Test {
 protected:
  teste::PastaTemporaria pasta_{"cvl-arquivo"};
  const fs::path raiz_ = pasta_.caminho();
};

TEST_F(ArquivoComum, AbreUmArquivoComumQueDepoisBloqueiaComoQualquerOutro) {
  std::ofstream(raiz_ / "a.txt") << "conteudo";
  auto d = abrir_arquivo_comum(raiz_ / "a.txt", O_RDONLY);
  ASSERT_TRUE(d) << d.error().message();
  // The descriptor comes back in blocking mode and close-on-exec.
  EXPECT_EQ(::fcntl(d->fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(d->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "a.txt"), "conteudo");

  auto criado = abrir_arquivo_comum(raiz_ / "novo", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(criado);
  EXPECT_TRUE(fs::is_regular_file(raiz_ / "novo"));
  // A missing file reports ENOENT, compared through std::errc.
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "sumido").error(), std::errc::no_such_file_or_directory);

  // Opened only to read, with the status of the very file opened.
  struct stat info {};
  auto lido = abrir_para_ler(raiz_ / "a.txt", info);
  ASSERT_TRUE(lido) << lido.error().message();
  struct stat do_caminho {};
  ASSERT_EQ(::stat((raiz_ / "a.txt").c_str(), &do_caminho), 0);
  EXPECT_EQ(info.st_ino, do_caminho.st_ino);
  // "conteudo" is 8 bytes, and the status is that of the same inode the path names.
  EXPECT_EQ(info.st_size, 8);
  EXPECT_EQ(::fcntl(lido->fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_NE(::fcntl(lido->fd(), F_GETFD) & FD_CLOEXEC, 0);
  // Nine zeroed bytes, so the 8 read stay terminated for EXPECT_STREQ.
  char bytes[9] = {};
  EXPECT_EQ(::pread(lido->fd(), bytes, 8, 0), 8);
  EXPECT_STREQ(bytes, "conteudo");
  EXPECT_EQ(abrir_para_ler(raiz_ / "sumido", info).error(), std::errc::no_such_file_or_directory);
}

TEST_F(ArquivoComum, RecusaDeImediatoOQueNaoEArquivoComum) {
  teste::Fifo fifo(raiz_ / "fila");
  fs::create_directory(raiz_ / "pasta");
  // A FIFO, a folder and a character device, each under read, read-write and create-append flags.
  for (const fs::path& caminho : {fifo.caminho(), raiz_ / "pasta", fs::path("/dev/null")}) {
    for (int flags : {O_RDONLY, O_RDWR, O_WRONLY | O_APPEND | O_CREAT}) {
      std::expected<Descritor, std::error_code> d;
      // Each call must return in time, as opening a FIFO could otherwise wait for the other end.
      ASSERT_TRUE(teste::responde_a_tempo([&] { d = abrir_arquivo_comum(caminho, flags); }, fifo))
          << caminho << " " << flags;
      ASSERT_FALSE(d) << caminho;
      // The kernel refuses to open a folder for writing with EISDIR before any type check; opened
      // read-only it succeeds, and the helper's own refusal shows.
      if (caminho == raiz_ / "pasta" && flags != O_RDONLY) {
        EXPECT_EQ(d.error(), std::errc::is_a_directory);
      } else {
        EXPECT_EQ(d.error(), FalhaDeArquivo::nao_e_comum) << caminho << " " << flags;
      }
    }
    std::expected<std::string, std::error_code> texto;
    ASSERT_TRUE(teste::responde_a_tempo([&] { texto = ler_arquivo_comum(caminho); }, fifo));
    EXPECT_EQ(texto.error(), FalhaDeArquivo::nao_e_comum);
    std::expected<Descritor, std::error_code> para_ler;
    struct stat info {};
    ASSERT_TRUE(teste::responde_a_tempo([&] { para_ler = abrir_para_ler(caminho, info); }, fifo));
    EXPECT_EQ(para_ler.error(), FalhaDeArquivo::nao_e_comum) << caminho;
  }
  // erro_de_io keeps the category's message text.
  EXPECT_EQ(erro_de_io(make_error_code(FalhaDeArquivo::nao_e_comum)).mensagem(), "nao e um arquivo comum");
}

TEST_F(ArquivoComum, LerTemLimite) {
  std::ofstream(raiz_ / "a.txt") << std::string(100, 'x');
  // The limit is inclusive: 100 bytes pass a limit of 100 and fail a limit of 99.
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "a.txt", 100), std::string(100, 'x'));
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "a.txt", 99).error(), FalhaDeArquivo::grande_demais);
}

TEST_F(ArquivoComum, EscreveELeTudoAtravesDeUmPipe) {
  // More than a pipe holds, so the writer sees short writes while the reader drains it.
  const std::string texto(1 << 20, 'y');
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Descritor leitura(fds[0]);
  Descritor escrita(fds[1]);
  std::expected<std::string, std::error_code> lido;
  // The reader runs first, or escrever_tudo would block on the full pipe.
  std::thread leitor([&] { lido = ler_tudo(leitura.fd()); });
  EXPECT_FALSE(escrever_tudo(escrita.fd(), texto));
  // Closing the write end gives the reader end of file.
  EXPECT_FALSE(escrita.fechar());
  leitor.join();
  EXPECT_EQ(lido, texto);

  ASSERT_EQ(::pipe(fds), 0);
  Descritor curta(fds[0]);
  {
    Descritor outra_ponta(fds[1]);
    // Eleven bytes go in and the write end closes at the scope's end, so a limit of 10 is
    // exceeded.
    EXPECT_FALSE(escrever_tudo(outra_ponta.fd(), std::string(11, 'z')));
  }
  EXPECT_EQ(ler_tudo(curta.fd(), 10).error(), FalhaDeArquivo::grande_demais);
  // A descriptor of -1 reports EBADF.
  EXPECT_EQ(escrever_tudo(-1, "x"), std::errc::bad_file_descriptor);
}

TEST_F(ArquivoComum, SubstituiAtomicamenteSemEscreverAtravesDoQueEstiverNoLugar) {
  const fs::path arquivo = raiz_ / "fila";
  EXPECT_FALSE(substituir_atomicamente(arquivo, "primeiro"));
  EXPECT_EQ(ler_arquivo_comum(arquivo), "primeiro");
  struct stat info {};
  ASSERT_EQ(::stat(arquivo.c_str(), &info), 0);
  // The new file is readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A link planted under the temporary name is removed, not written through. The name is this process's
  // and a count of calls, so a link goes under each name the next call may take.
  std::ofstream(raiz_ / "alvo") << "intocado";
  teste::plantar_nos_temporarios(arquivo,
                                 [&](const fs::path& nome) { fs::create_symlink(raiz_ / "alvo", nome); });
  EXPECT_FALSE(substituir_atomicamente(arquivo, "segundo"));
  EXPECT_EQ(ler_arquivo_comum(arquivo), "segundo");
  EXPECT_EQ(ler_arquivo_comum(raiz_ / "alvo"), "intocado");
  EXPECT_EQ(teste::temporarios_de(arquivo), teste::kNomesTemporarios - 1)
      << "the call took one of the planted names";

  // A failed rename leaves the old file and no temporary one.
  fs::create_directory(raiz_ / "pasta");
  std::ofstream(raiz_ / "pasta" / "dentro") << "x";
  // A file cannot be renamed over a non-empty folder, so the call fails and the folder stays.
  EXPECT_TRUE(substituir_atomicamente(raiz_ / "pasta", "terceiro"));
  EXPECT_TRUE(fs::is_directory(raiz_ / "pasta"));
  EXPECT_EQ(teste::temporarios_de(raiz_ / "pasta"), 0);
  // A missing parent folder reports ENOENT.
  EXPECT_EQ(substituir_atomicamente(raiz_ / "sumida" / "x", "y"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(substituir_atomicamente(arquivo, "sem sincronizar", Durabilidade::sem_sincronizar));
  EXPECT_EQ(ler_arquivo_comum(arquivo), "sem sincronizar");
}

TEST_F(ArquivoComum, DoisProcessosSubstituemOMesmoArquivoSemFalhaNemMistura) {
  const fs::path arquivo = raiz_ / "credencial";
  // 4097-byte texts: a mix of the two would match neither.
  const std::string textos[2] = {std::string(4096, 'p') + "\n", std::string(4096, 'f') + "\n"};
  constexpr int kVezes = 500;
  // Each process replaces the file again and again and reads it back each time: every write succeeds and
  // every read is one whole text.
  auto rodar = [&](const std::string& meu) {
    int falhas = 0;
    for (int i = 0; i < kVezes; ++i) {
      if (substituir_atomicamente(arquivo, meu)) ++falhas;
      auto lido = ler_arquivo_comum(arquivo);
      if (!lido || (*lido != textos[0] && *lido != textos[1])) ++falhas;
    }
    return falhas;
  };
  // The counts come back as a pair: this process's first, the child's second.
  const auto [falhas_aqui, falhas_no_filho] =
      teste::nos_dois_processos([&](bool no_filho) { return rodar(textos[no_filho ? 1 : 0]); });
  EXPECT_EQ(falhas_aqui, 0);
  EXPECT_EQ(falhas_no_filho, 0);
  // A thousand replacements leave no temporary name behind.
  EXPECT_EQ(teste::temporarios_de(arquivo), 0);
}

TEST_F(ArquivoComum, UmaPastaPrivadaEUmaPastaNossaQueNinguemMaisAlcanca) {
  // Permission bits by lstat, so a link is measured itself; 0 when the path is missing.
  auto modo = [](const fs::path& p) {
    struct stat info {};
    return ::lstat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  const fs::path nova = raiz_ / "nova";
  // The first call makes the folder with 0700, a second finds it private and succeeds; a missing
  // parent is not made.
  EXPECT_FALSE(exigir_pasta_privada(nova));
  EXPECT_EQ(modo(nova), 0700u);
  EXPECT_FALSE(exigir_pasta_privada(nova));
  EXPECT_EQ(exigir_pasta_privada(raiz_ / "sem" / "pai"), std::errc::no_such_file_or_directory);

  struct Caso {
    const char* nome;
    std::function<fs::path()> preparar;
    bool fechada_depois;  // what SePastaAberta::fechar makes of it
  };
  const std::vector<Caso> casos = {
      {"aberta a escrita do grupo",
       [&] {
         fs::create_directory(raiz_ / "g");
         ::chmod((raiz_ / "g").c_str(), 0770);
         return raiz_ / "g";
       },
       true},
      {"aberta a escrita de todos",
       [&] {
         fs::create_directory(raiz_ / "t");
         ::chmod((raiz_ / "t").c_str(), 0777);
         return raiz_ / "t";
       },
       true},
      {"legivel por outros",
       [&] {
         fs::create_directory(raiz_ / "l");
         ::chmod((raiz_ / "l").c_str(), 0755);
         // Being readable by others is refused too, not only being writable.
         return raiz_ / "l";
       },
       true},
      {"um link para uma pasta privada",
       [&] {
         fs::create_directory(raiz_ / "destino");
         ::chmod((raiz_ / "destino").c_str(), 0700);
         // A link is refused even when its target is private, and fechar leaves it alone.
         fs::create_directory_symlink(raiz_ / "destino", raiz_ / "link");
         return raiz_ / "link";
       },
       false},
      {"um arquivo",
       [&] {
         std::ofstream(raiz_ / "arq") << "x";
         ::chmod((raiz_ / "arq").c_str(), 0700);
         return raiz_ / "arq";
       },
       false},
      {"de outro usuario",
       [&] {
         // As root, a folder given to another user; otherwise the root folder, which is root's.
         if (::geteuid() != 0) return fs::path("/");
         fs::create_directory(raiz_ / "alheia");
         ::chmod((raiz_ / "alheia").c_str(), 0700);
         if (::chown((raiz_ / "alheia").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         return raiz_ / "alheia";
       },
       false},
  };
  for (const auto& c : casos) {
    const fs::path p = c.preparar();
    const auto antes = modo(p);
    // Every case is refused by default and left unchanged.
    EXPECT_EQ(exigir_pasta_privada(p), FalhaDeArquivo::pasta_alheia) << c.nome;
    EXPECT_EQ(modo(p), antes) << c.nome << ": refused, not repaired";
    if (c.fechada_depois) {
      // fechar tightens the folders this user owns to 0700 and then succeeds.
      EXPECT_FALSE(exigir_pasta_privada(p, SePastaAberta::fechar)) << c.nome;
      EXPECT_EQ(modo(p), 0700u) << c.nome;
    } else {
      EXPECT_EQ(exigir_pasta_privada(p, SePastaAberta::fechar), FalhaDeArquivo::pasta_alheia) << c.nome;
      EXPECT_EQ(modo(p), antes) << c.nome << ": not ours, left as it is";
    }
  }
  EXPECT_EQ(erro_de_io(make_error_code(FalhaDeArquivo::pasta_alheia)).mensagem(),
            "nao e uma pasta privada deste usuario");
}

}  // namespace
}  // namespace cvl
