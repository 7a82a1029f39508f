// The setup's report steps: the folder, the queue registered as `fila`, the panic hook.
#include "relatos.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "cvl/core/panico.hpp"
#include "cvl/relato/relato.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::desktop {
namespace {

namespace fs = std::filesystem;

class PrepararRelatos : public ::testing::Test {
 protected:
  // Clearing the panic hook after each test keeps a hook installed by one test from reporting
  // panics raised in the next.
  void TearDown() override { trocar_gancho_de_panico(nullptr); }
  teste::PastaTemporaria pasta_{"cvl-preparar"};
  // Members initialize in declaration order, so pasta_ must stay declared above raiz_ for
  // caminho() to name an existing folder.
  const fs::path raiz_ = pasta_.caminho();
  shell::EstadoGerenciado estados_;
};

TEST_F(PrepararRelatos, PrimeiraVezCriaAPastaENenhumArquivoDeFila) {
  fs::path pasta = pasta_de_relatos(raiz_ / "dados" / "com.brantwick.corvalen");
  auto fila = preparar_relatos(estados_, pasta, "0.1.3", relato::ConfiguracaoDaLoja{});
  ASSERT_TRUE(fila);
  struct stat info {};
  ASSERT_EQ(::stat(pasta.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the owner's bits are checked, masked from the full mode, so the folder must be exactly
  // 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Preparing creates no queue file; it appears only once a report is written.
  EXPECT_TRUE(fs::is_empty(pasta));
  EXPECT_EQ(estados_.buscar<relato::FilaDeRelatos>(), *fila);

  // From now on a panic leaves a report.
  (void)rodar_protegido([] { panico("depois do preparo"); });
  auto relatos = relato::ler_fila(pasta / "relatos-pendentes.jsonl");
  ASSERT_EQ(relatos.size(), 1u);
  EXPECT_EQ(relatos[0].motivo, "pânico: depois do preparo (thread main)");
  EXPECT_EQ(relatos[0].versao, "0.1.3");
}

TEST_F(PrepararRelatos, UmArquivoNoLugarDaPastaFalhaSemInstalarNada) {
  fs::create_directories(raiz_ / "dados");
  // A plain file named relatos occupies the path the folder would take, so creating the folder
  // must fail.
  std::ofstream(raiz_ / "dados" / "relatos") << "x";
  int anteriores = 0;
  trocar_gancho_de_panico([&](const InfoDePanico&) { ++anteriores; });
  auto fila =
      preparar_relatos(estados_, pasta_de_relatos(raiz_ / "dados"), "1", relato::ConfiguracaoDaLoja{});
  ASSERT_FALSE(fila);
  EXPECT_EQ(estados_.buscar<relato::FilaDeRelatos>(), nullptr);
  (void)rodar_protegido([] { panico("sem relato"); });
  // One call means the earlier hook still ran and nothing replaced it.
  EXPECT_EQ(anteriores, 1) << "the hook in place is still the one before";
}

}  // namespace
}  // namespace cvl::desktop
