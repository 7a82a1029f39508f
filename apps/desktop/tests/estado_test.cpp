/*
 * Tests cover localizar_adb and Estado. A fixture clears the three adb-related variables and
 * points HOME at a temporary folder, so each test sets only what it checks and the returned path
 * shows which candidate won. Estado tests check that a fresh state has empty parts and a
 * 36-character run id. They check that a panic while one part is locked makes later locks of that
 * part panic with its text while other parts still lock. They also check that a device listing
 * started early is used by the first listar_aparelhos call only.
 */
#include "estado.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "comandos.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::desktop {
namespace {

namespace fs = std::filesystem;

class LocalizarAdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are cleared before every test because values inherited from the outer environment
    // would otherwise win over the candidates the tests build.
    for (const char* v : {"CVL_ADB", "ANDROID_HOME", "ANDROID_SDK_ROOT"})
      ambiente_.definir(v, std::nullopt);
    // With HOME under the temporary root, the home candidate Android/Sdk/platform-tools/adb
    // resolves inside the test folder, where it exists only after criar.
    ambiente_.definir("HOME", (raiz_ / "casa").string());
  }

  // Creates parent folders first, then writes a short header so the path is a regular file, which
  // is what the lookup counts.
  fs::path criar(const fs::path& arquivo) {
    fs::create_directories(arquivo.parent_path());
    std::ofstream(arquivo) << "#!/bin/sh\n";
    return arquivo;
  }

  teste::PastaTemporaria pasta_{"cvl-adb"};
  // raiz_ is declared after pasta_, so it is initialized from a folder that is already
  // constructed; swapping the two members would read an unbuilt object.
  const fs::path raiz_ = pasta_.caminho();
  teste::VariaveisDeAmbiente ambiente_;
};

TEST_F(LocalizarAdbTest, AnExplicitPathWinsUnchangedUnlessItIsBlank) {
  ambiente_.definir("CVL_ADB", " /nao/existe/adb ");
  // The explicit value is returned verbatim, surrounding spaces included, even though no such file
  // exists.
  EXPECT_EQ(localizar_adb(), " /nao/existe/adb ");
  // A value made only of the blank strings in this list falls back to the bare name "adb", the
  // same result as having no explicit path.
  for (const char* branco : {"   ", "\xc2\xa0", "\xe3\x80\x80", "\t\n"}) {
    ambiente_.definir("CVL_ADB", branco);
    EXPECT_EQ(localizar_adb(), "adb");
  }
  ambiente_.definir("CVL_ADB", "\xff/adb");  // not UTF-8
  EXPECT_EQ(localizar_adb(), "adb");
}

TEST_F(LocalizarAdbTest, CandidatesAreTriedInOrderAndOnlyFilesCount) {
  fs::path sdk = raiz_ / "sdk";
  fs::path casa = raiz_ / "casa" / "Android" / "Sdk" / "platform-tools" / "adb";
  ambiente_.definir("ANDROID_HOME", sdk.string());
  // ANDROID_HOME is set but holds no adb and nothing exists under HOME yet, so the lookup ends at
  // the bare name.
  EXPECT_EQ(localizar_adb(), "adb");
  criar(casa);
  // Once the home candidate exists it is returned, so a set ANDROID_HOME without adb does not stop
  // later candidates from being tried.
  EXPECT_EQ(localizar_adb(), casa.string());
  fs::create_directories(sdk / "platform-tools" / "adb");  // a folder does not count
  EXPECT_EQ(localizar_adb(), casa.string());
  fs::remove(sdk / "platform-tools" / "adb");
  fs::create_symlink(casa, sdk / "platform-tools" / "adb");  // a link to a file does
  // The symlink under ANDROID_HOME now beats the home file, showing ANDROID_HOME is tried first
  // and that the link's own path is returned, not its target.
  EXPECT_EQ(localizar_adb(), (sdk / "platform-tools" / "adb").string());
}

TEST_F(LocalizarAdbTest, TheSdkRootIsReadOnlyWithoutAndroidHome) {
  fs::path raiz_sdk = raiz_ / "raiz";
  fs::path adb = criar(raiz_sdk / "platform-tools" / "adb");
  ambiente_.definir("ANDROID_SDK_ROOT", raiz_sdk.string());
  EXPECT_EQ(localizar_adb(), adb.string());
  ambiente_.definir("ANDROID_HOME", "");  // set, even empty: the root is not read
  EXPECT_EQ(localizar_adb(), "adb");
  ambiente_.definir("ANDROID_HOME", "\xfe");  // not UTF-8: skipped
  EXPECT_EQ(localizar_adb(), adb.string());
}

TEST(Estado, StartsEmptyWithARunIdAndPoisonedPartsPanicWithTheirText) {
  Estado estado = Estado::novo();
  Estado outro = Estado::novo();
  // The run id has 36 characters, and two separately built states get different ids.
  EXPECT_EQ(estado.retratos->sessao.size(), 36u);
  EXPECT_NE(estado.retratos->sessao, outro.retratos->sessao);
  EXPECT_TRUE(estado.cache_de_snapshot->aparelho.vazio());
  EXPECT_TRUE(estado.bancos_visiveis->travar()->empty());
  EXPECT_TRUE(estado.execucoes->travar()->empty());
  {
    auto contexto = estado.contexto->travar();
    EXPECT_FALSE(contexto->banco || contexto->tabela || contexto->sqlEmFoco);
  }
  // The hook is swapped for a silent one so the deliberate panics print nothing; it is restored
  // before the assertions, so a failing ASSERT cannot leave it replaced.
  auto anterior = trocar_gancho_de_panico([](const InfoDePanico&) {});
  // The panic happens while the guard g holds the context lock, which poisons that part.
  rodar_protegido([&] {
    auto g = estado.contexto->travar();
    panico("durante a troca do contexto");
  });
  // Locking the poisoned context panics in turn; rodar_protegido returns that text, which must
  // start with the part's name "contexto".
  auto texto = rodar_protegido([&] { (void)estado.contexto->travar(); });
  trocar_gancho_de_panico(std::move(anterior));
  ASSERT_TRUE(texto.has_value());
  EXPECT_EQ(texto->rfind("contexto", 0), 0u);
  EXPECT_TRUE(estado.bancos_visiveis->travar()->empty());  // the other parts keep working
}

// Lists one device and counts its listings; it has nothing else.
class ListagemContada : public device::Provedor {
 public:
  Resultado<std::vector<device::Device>> listar() override {
    ++listagens;
    return std::vector<device::Device>{{.id = "emulator-5554", .model = "Pixel_7", .brand = "emu64"}};
  }
  Resultado<std::vector<DatabaseRef>> varrer(std::string_view, const device::ProgressoDeVarredura&) override {
    // Every operation other than listar fails with device_unreachable, because these tests only
    // list.
    return std::unexpected(novo_erro(CodigoDeErro::device_unreachable));
  }
  Resultado<device::EstadoRemoto> estado_remoto(const DatabaseRef&) override {
    return std::unexpected(novo_erro(CodigoDeErro::device_unreachable));
  }
  Resultado<device::CopiaBaixada> baixar(const DatabaseRef&) override {
    return std::unexpected(novo_erro(CodigoDeErro::device_unreachable));
  }
  Resultado<void> devolver(const DatabaseRef&, std::string_view,
                           const std::optional<device::EstadoRemoto>&) override {
    return std::unexpected(novo_erro(CodigoDeErro::device_unreachable));
  }

  // Counts calls to listar, so the test can tell a reused early listing from a repeated one.
  std::atomic<int> listagens{0};
};

TEST(Estado, TheDeviceListStartedWithTheProgramIsTheWindowsFirstListOnce) {
  Estado estado = Estado::novo();
  EXPECT_FALSE(estado.aparelhos_antecipados->tomar());  // none started
  auto provedor = std::make_shared<ListagemContada>();
  estado.aparelhos_antecipados->comecar(provedor);
  estado.aparelhos_antecipados->comecar(provedor);  // a second start does nothing
  // listar_aparelhos must consume the early result: after two comecar calls and this listing the
  // counter is still 1.
  auto lista = listar_aparelhos(estado);
  ASSERT_TRUE(lista) << lista.error().mensagem();
  ASSERT_EQ(lista->size(), 1u);
  EXPECT_EQ((*lista)[0]["id"], "emulator-5554");
  EXPECT_EQ(provedor->listagens, 1);
  EXPECT_FALSE(estado.aparelhos_antecipados->tomar());  // taken: every later list asks adb anew
  EXPECT_EQ(provedor->listagens, 1);
}

}  // namespace

}  // namespace cvl::desktop
