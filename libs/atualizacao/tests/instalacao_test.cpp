/*
 * Tests `substituir_executavel`, which swaps a target file for new bytes. A writer callback fills
 * a temporary file beside the target and returns its `Resumo`, and a check callback given that
 * hash decides whether the swap goes ahead. The tests cover keeping the old mode, writing through
 * a symbolic link, and leaving the target untouched with no temporary file after a refused check
 * or a failed download. They also cover clearing files left by killed installs while sparing
 * look-alikes and running installs, and refusing targets that are not files. The last two tests
 * check the settings that `Atualizador::criar` accepts and the built-in settings.
 */
#include "instalacao.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "apoio.hpp"
#include "cvl/atualizacao/atualizador.hpp"
#include "cvl/atualizacao/versao_semantica.hpp"

namespace cvl::atualizacao {
namespace {
namespace fs = std::filesystem;

using teste::ler;

// Views the characters of `texto` as bytes without copying, so the span is only valid while the
// string's storage lives; every caller passes a literal or a string that outlives the call.
std::span<const std::uint8_t> bytes_de(std::string_view texto) {
  return std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size());
}

class Instalacao : public ::testing::Test {
 protected:
  // Mode 0751 is uncommon, so a replacement that fell back to a default mode would show up in the
  // mode checks.
  void SetUp() override {
    alvo_ = pasta_ / "corvalen";
    std::ofstream(alvo_, std::ios::binary) << "versao antiga";
    fs::permissions(alvo_, fs::perms(0751));
  }
  // What the folder holds besides the target.
  std::vector<std::string> outros() const {
    // Entry order from `directory_iterator` is unspecified, so callers compare this list directly
    // only when it holds at most one name, and sort it otherwise.
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta_)) {
      if (e.path() != alvo_) nomes.push_back(e.path().filename().string());
    }
    return nomes;
  }

  // Fills the temporary file with `conteudo` and gives its hash; `conferir` decides.
  Tentativa<void> substituir(const std::string& conteudo, Tentativa<void> conferido = {},
                             const fs::path& alvo = {}) {
    // The writer checks that exactly one temporary file with our prefix exists while it writes,
    // and that its mode is exactly 0600. It then hashes `conteudo` and writes it. The check
    // ignores the hash and returns `conferido`, which defaults to success. An empty `alvo` means
    // the fixture's target.
    return substituir_executavel(
        alvo.empty() ? alvo_ : alvo,
        [&](ArquivoProvisorio& arquivo) -> Tentativa<Resumo> {
          // Unverified bytes are never executable, and nobody else may read them.
          int provisorios = 0;
          for (const auto& nome : outros()) {
            if (!nome.starts_with(".corvalen.atualizacao-")) continue;
            ++provisorios;
            struct stat st {};
            EXPECT_EQ(::stat((pasta_ / nome).c_str(), &st), 0);
            // Masking with 07777 keeps the setuid, setgid and sticky bits, so those must be clear
            // too, not only the group and other bits.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
          }
          EXPECT_EQ(provisorios, 1);
          Resumo r;
          r.acrescentar(bytes_de(conteudo));
          auto escrito = arquivo.escrever(bytes_de(conteudo));
          // A failed write ends the writer with that error, which `substituir_executavel` then
          // reports.
          if (!escrito) return std::unexpected(escrito.error());
          return r;
        },
        [&](std::span<const std::uint8_t, kTamanhoDoResumo>) { return conferido; });
  }

  teste::PastaTemporaria temporaria_{"cvl-instalacao"};
  const fs::path& pasta_ = temporaria_.caminho();
  fs::path alvo_;
};

TEST_F(Instalacao, ReplacesTheFileWithTheOldModeAndLeavesNothingBeside) {
  const auto modo_antigo = fs::status(alvo_).permissions();
  // After the swap the target must hold the new text with the same 0751 mode, and no temporary
  // file may be left in the folder.
  ASSERT_TRUE(substituir("versao nova"));
  EXPECT_EQ(ler(alvo_), "versao nova");
  EXPECT_EQ(fs::status(alvo_).permissions(), modo_antigo);
  EXPECT_TRUE(outros().empty());
}

TEST_F(Instalacao, AFollowedLinkReplacesTheFileItNamesAndStaysALink) {
  const fs::path link = pasta_ / "atalho";
  fs::create_symlink(alvo_, link);
  // Writing through the link must change the file it names, not the link: afterwards the link is
  // still a link and is the only entry beside the target.
  ASSERT_TRUE(substituir("versao nova", {}, link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(outros(), std::vector<std::string>{"atalho"});
  EXPECT_EQ(ler(alvo_), "versao nova");
}

TEST_F(Instalacao, ARefusedCheckChangesNothingAndLeavesNoTemporaryFile) {
  // The check refuses. Its error text must come back unchanged, and the target must keep both its
  // old text and its old mode.
  auto r = substituir("versao adulterada", falha("a assinatura do pacote nao confere"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "a assinatura do pacote nao confere");
  EXPECT_EQ(ler(alvo_), "versao antiga");
  EXPECT_EQ(fs::status(alvo_).permissions(), fs::perms(0751));
  EXPECT_TRUE(outros().empty());
}

TEST_F(Instalacao, AFailedDownloadChangesNothingAndLeavesNoTemporaryFile) {
  // The writer writes half the bytes and then fails, ignoring the write's result on purpose. The
  // download error must pass through unchanged, and the partial file must be removed.
  auto r = substituir_executavel(
      alvo_,
      [](ArquivoProvisorio& arquivo) -> Tentativa<Resumo> {
        (void)arquivo.escrever(bytes_de("metade"));
        return falha("falha ao baixar o pacote de atualizacao: status HTTP 404");
      },
      [](std::span<const std::uint8_t, kTamanhoDoResumo>) -> Tentativa<void> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "falha ao baixar o pacote de atualizacao: status HTTP 404");
  EXPECT_EQ(ler(alvo_), "versao antiga");
  EXPECT_TRUE(outros().empty());
}

// An install in a child process that stops in the middle of its download until it is killed.
pid_t instalacao_parada(const fs::path& alvo) {
  // The pipe tells the parent when the child is inside the writer with half the bytes written, so
  // the temporary file exists when the pid is returned.
  int pronto[2];
  EXPECT_EQ(::pipe(pronto), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pronto[0]);
    (void)substituir_executavel(
        alvo,
        [&](ArquivoProvisorio& arquivo) -> Tentativa<Resumo> {
          (void)arquivo.escrever(bytes_de("metade"));
          (void)!::write(pronto[1], "x", 1);
          // Only a signal ends the child. If `substituir_executavel` returns without calling the
          // writer, the child reaches `_exit`, the write end closes and the parent's `read` gets
          // 0, so the expectation fails instead of hanging.
          for (;;)
            ::pause();
        },
        [](std::span<const std::uint8_t, kTamanhoDoResumo>) -> Tentativa<void> { return {}; });
    ::_exit(1);
  }
  ::close(pronto[1]);
  char c = 0;
  EXPECT_EQ(::read(pronto[0], &c, 1), 1);
  ::close(pronto[0]);
  return pid;
}

TEST_F(Instalacao, TheNextInstallRemovesWhatAKilledOneLeftButNotWhatARunningOneWrites) {
  const auto provisorios = [&] {
    std::vector<std::string> nomes;
    for (const auto& nome : outros()) {
      if (nome.starts_with(".corvalen.atualizacao-")) nomes.push_back(nome);
    }
    return nomes;
  };
  // Not ours, though named alike: a link, a folder, a name of another length, another program's file.
  fs::create_symlink(alvo_, pasta_ / ".corvalen.atualizacao-LINK01");
  fs::create_directory(pasta_ / ".corvalen.atualizacao-PASTA1");
  std::ofstream(pasta_ / ".corvalen.atualizacao-curto") << "x";
  std::ofstream(pasta_ / ".outro.atualizacao-ABCDEF") << "x";
  // Snapshot taken before any install runs. It holds all four look-alikes, though only three of
  // them share our prefix.
  const auto alheios = outros();

  // SIGKILL gives the child no chance to clean up, so its half-written temporary file stays
  // behind. `waitpid` makes sure it is gone before counting.
  const pid_t morta = instalacao_parada(alvo_);
  ::kill(morta, SIGKILL);
  ::waitpid(morta, nullptr, 0);
  const auto deixados = provisorios();
  ASSERT_EQ(deixados.size(), 4u);  // the killed install's file beside the three look-alikes

  // With the look-alikes beside it, not through `substituir`, which counts every file named like ours.
  const auto instalar = [&](const std::string& conteudo) {
    return substituir_executavel(
        alvo_,
        [&](ArquivoProvisorio& arquivo) -> Tentativa<Resumo> {
          Resumo r;
          r.acrescentar(bytes_de(conteudo));
          auto escrito = arquivo.escrever(bytes_de(conteudo));
          if (!escrito) return std::unexpected(escrito.error());
          return r;
        },
        [](std::span<const std::uint8_t, kTamanhoDoResumo>) -> Tentativa<void> { return {}; });
  };
  // This second child stays paused inside its writer while `instalar` runs, so its temporary file
  // belongs to an install still in progress.
  const pid_t viva = instalacao_parada(alvo_);
  ASSERT_TRUE(instalar("versao nova"));
  EXPECT_EQ(ler(alvo_), "versao nova");
  auto depois = provisorios();
  // The running install's file stays; the killed one's is gone.
  EXPECT_EQ(depois.size(), 4u);
  // Each name present after the kill must survive the next install exactly when it is a
  // look-alike. The killed child's file is not in `alheios`, so it must be gone.
  for (const auto& nome : deixados) {
    const bool alheio = std::find(alheios.begin(), alheios.end(), nome) != alheios.end();
    EXPECT_EQ(std::find(depois.begin(), depois.end(), nome) != depois.end(), alheio) << nome;
  }
  ::kill(viva, SIGKILL);
  ::waitpid(viva, nullptr, 0);
  // Once the second child is killed too, the next install also clears its file. Only the
  // look-alikes remain, and both lists are sorted because directory order is unspecified.
  ASSERT_TRUE(instalar("versao mais nova"));
  EXPECT_EQ(ler(alvo_), "versao mais nova");
  auto restantes = outros();
  std::sort(restantes.begin(), restantes.end());
  auto esperados = alheios;
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(restantes, esperados);
}

TEST_F(Instalacao, ATargetThatIsNotAFileIsRefused) {
  fs::create_directory(pasta_ / "pasta");
  struct Caso {
    fs::path alvo;
    std::string falha;
  };
  // Each error text ends with the full target path, in one case for a target that is missing and
  // in the other for a folder.
  const Caso casos[] = {
      {pasta_ / "sumiu", "o executavel a substituir nao existe: " + (pasta_ / "sumiu").string()},
      {pasta_ / "pasta", "o executavel a substituir nao e um arquivo: " + (pasta_ / "pasta").string()},
  };
  for (const Caso& c : casos) {
    auto r = substituir_executavel(
        c.alvo, [](ArquivoProvisorio&) -> Tentativa<Resumo> { return Resumo(); },
        [](std::span<const std::uint8_t, kTamanhoDoResumo>) -> Tentativa<void> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto, c.falha);
  }
  // Neither refusal may leave a temporary file: the folder made for the test is the only entry
  // beside the target.
  EXPECT_EQ(outros(), std::vector<std::string>{"pasta"});
}

// Every case except the key cases uses the same valid key. The cases reject an empty feed, a feed
// over plain http, an empty key, a key that is not a minisign key file, and a version that is not
// semantic. The last case shows the https scheme is accepted in upper case.
TEST(Atualizador, IsMadeOnlyFromAnHttpsFeedAKeyAndAVersion) {
  const std::string chave =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjE1ODg4RjgxQTg4RUEyNApSV1FrNm9nYStJaFk4VHkzSXNQWD"
      "Z5WTY4cUc3M2RjaUhSOWY4MlB2OGJtVEt6QTFZWEU5U2Zqbwo=";
  struct Caso {
    Configuracao configuracao;
    const char* falha;
  };
  const Caso casos[] = {
      {{"", chave, "", "0.1.3"}, "nenhum endereco de atualizacao configurado"},
      {{"http://h/stable/latest.json", chave, "", "0.1.3"},
       "o endereco de atualizacao nao usa HTTPS: http://h/stable/latest.json"},
      {{"https://h/stable/latest.json", "", "", "0.1.3"}, "nenhuma chave publica de atualizacao configurada"},
      {{"https://h/stable/latest.json", "eA==", "", "0.1.3"},
       "a chave publica de atualizacao nao e um arquivo de chave do minisign"},
      {{"https://h/stable/latest.json", chave, "", "0.1"},
       "a versao do programa nao e uma versao semantica: 0.1"},
      {{"HTTPS://h/stable/latest.json", chave, "", "0.1.3"}, nullptr},
  };
  for (const Caso& c : casos) {
    auto a = Atualizador::criar(c.configuracao);
    if (c.falha == nullptr) {
      EXPECT_TRUE(a) << c.configuracao.feed;
    } else {
      // `ASSERT` stops at the first wrong case, since calling `error()` on a success would be
      // invalid.
      ASSERT_FALSE(a) << c.falha;
      EXPECT_EQ(a.error().texto, c.falha);
    }
  }
}

TEST(Atualizador, TheBuiltInSettingsNameTheStableManifestOrNothing) {
  const Configuracao embutida = configuracao_embutida();
  // Passes whether or not the build embeds a feed. A build without one must also have no key, and
  // a build with one must name the stable manifest over https with a key of exactly 152
  // characters.
  if (embutida.feed.empty()) {
    EXPECT_TRUE(embutida.chave_publica.empty());
  } else {
    EXPECT_TRUE(embutida.feed.starts_with("https://"));
    EXPECT_TRUE(embutida.feed.ends_with("/stable/latest.json"));
    EXPECT_EQ(embutida.chave_publica.size(), 152u);
  }
  EXPECT_TRUE(ler_versao(embutida.versao_atual).has_value());
  EXPECT_TRUE(embutida.ca.empty());
}

}  // namespace
}  // namespace cvl::atualizacao
