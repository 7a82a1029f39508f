// Panics become reports: through a real panic on the panicking thread, with the previous hook still run.
#include "cvl/relato/gancho.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "../src/arquivos.hpp"
#include "apoio.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/teste/fifo.hpp"

namespace cvl::relato {
namespace {

// Installs a recording hook as "the previous one", then the report hook over a queue; puts the default
// back at the end.
class ComGancho : public ::testing::Test {
 protected:
  // The recording hook is set first, so the report hook, installed over it, has it as the previous
  // one to call. The recording hook takes a lock because panics arrive from other threads.
  void SetUp() override {
    trocar_gancho_de_panico([this](const InfoDePanico& info) {
      std::lock_guard lock(mutex_);
      anteriores_.push_back(std::string(info.mensagem));
    });
    fila_ = std::make_shared<FilaDeRelatos>(pasta_.caminho(), "0.1.3");
    instalar_gancho_de_panico(fila_);
  }
  // Puts the default hook back, so later tests don't write to a deleted folder.
  void TearDown() override { trocar_gancho_de_panico(nullptr); }

  // Returns a copy taken under the lock.
  std::vector<std::string> anteriores() {
    std::lock_guard lock(mutex_);
    return anteriores_;
  }

  teste::PastaTemporaria pasta_;
  std::shared_ptr<FilaDeRelatos> fila_;
  std::mutex mutex_;
  std::vector<std::string> anteriores_;
};

// Panics inside rodar_protegido so the thread ends normally. The join before returning keeps the
// by-reference captures alive.
void entrar_em_panico_numa_thread(std::string mensagem, std::optional<std::string> nome) {
  std::thread t([&] {
    if (nome) nomear_thread(*nome);
    (void)rodar_protegido([&] { panico(mensagem); });
  });
  t.join();
}

TEST_F(ComGancho, UmPanicoNumaThreadViraRelatoEOGanchoAnteriorAindaRoda) {
  // The line of the panico call below, which the location must name.
  const int linha = __LINE__ + 1;
  std::thread t([] { (void)rodar_protegido([] { panico("indice 7 fora do limite de 3"); }); });
  t.join();
  auto relatos = ler_fila(fila_->pendentes);
  ASSERT_EQ(relatos.size(), 1u);
  const Relato& r = relatos[0];
  EXPECT_EQ(r.camada, "nucleo");
  EXPECT_EQ(r.codigo, "panic");
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(r.local, "libs/relato/tests/gancho_test.cpp:" + std::to_string(linha));
  EXPECT_EQ(r.metodo, "linha " + std::to_string(linha));
  // This file's path has no src folder, so classe is the path itself.
  EXPECT_EQ(r.classe, "libs/relato/tests/gancho_test.cpp") << "no src folder: the path itself";
  EXPECT_EQ(r.motivo, "pânico: indice 7 fora do limite de 3") << "an unnamed thread has no suffix";
  EXPECT_EQ(r.versao, "0.1.3");
  EXPECT_EQ(anteriores(), std::vector<std::string>{"indice 7 fora do limite de 3"});
}

// The suffix uses the full name given to nomear_thread. A thread with no given name, here the
// test's main thread, is reported as "main".
TEST_F(ComGancho, OSufixoDizAThread) {
  entrar_em_panico_numa_thread("a", std::string("envio-de-relatos"));
  entrar_em_panico_numa_thread("b", std::string("cvl-tarefa"));
  (void)rodar_protegido([] { panico("c"); });
  auto relatos = ler_fila(fila_->pendentes);
  ASSERT_EQ(relatos.size(), 3u);
  EXPECT_EQ(relatos[0].motivo, "pânico: a (thread envio-de-relatos)")
      << "the full name, not the system's 15 bytes";
  EXPECT_EQ(relatos[1].motivo, "pânico: b (thread cvl-tarefa)");
  EXPECT_EQ(relatos[2].motivo, "pânico: c (thread main)");
}

// The name seen by the system is cut to 15 bytes, one short of the 16 the system allows.
TEST_F(ComGancho, NomeDoSistemaCortadoEmQuinzeBytes) {
  std::string nome_no_sistema;
  std::thread t([&] {
    nomear_thread("envio-de-relatos");
    char nome[32] = {};
    pthread_getname_np(pthread_self(), nome, sizeof nome);
    nome_no_sistema = nome;
  });
  t.join();
  EXPECT_EQ(nome_no_sistema, "envio-de-relato");
}

// Fourteen ASCII bytes plus the 2-byte é make 16. A cut at 15 would split é, so only the 14 ASCII
// bytes are kept.
TEST_F(ComGancho, ONomeDoSistemaNaoCortaUmCaractere) {
  std::string nome_no_sistema;
  std::thread t([&] {
    nomear_thread("abcdefghijklmn\u00e9");  // 14 bytes, then 2
    char nome[32] = {};
    pthread_getname_np(pthread_self(), nome, sizeof nome);
    nome_no_sistema = nome;
  });
  t.join();
  EXPECT_EQ(nome_no_sistema, "abcdefghijklmn");
}

// With the folder gone the report can't be written, yet the previous hook still gets the message.
TEST_F(ComGancho, PanicoSemPastaAindaChegaAoGanchoAnterior) {
  std::filesystem::remove_all(pasta_.caminho());
  entrar_em_panico_numa_thread("sem pasta", std::nullopt);
  EXPECT_EQ(anteriores(), std::vector<std::string>{"sem pasta"});
}

TEST_F(ComGancho, PanicoDentroDaTravaDaFilaNaoTrava) {
  // A panic raised while this thread holds the queue's lock: the report is given up, the previous hook
  // still runs, and nothing waits for itself.
  std::thread t([this] {
    (void)rodar_protegido([this] {
      // Holds the queue's lock on the panicking thread itself.
      auto segurando = interno::Segurando::trava(*fila_);
      panico("dentro da trava");
    });
  });
  t.join();
  EXPECT_EQ(anteriores(), std::vector<std::string>{"dentro da trava"});
  EXPECT_TRUE(ler_fila(fila_->pendentes).empty());
  ASSERT_TRUE(registrar(*fila_, teste::relato_da_janela("depois"))) << "the lock is usable afterwards";
}

// Opening a FIFO for writing normally blocks until a reader appears. The panic must still finish
// in time, and the previous hook must still run.
TEST_F(ComGancho, UmaFifoNoLugarDaFilaNaoSeguraOPanico) {
  // A panic at start-up must print and end the program: the hook never waits on the queue file.
  cvl::teste::Fifo fifo(fila_->pendentes);
  EXPECT_TRUE(
      cvl::teste::responde_a_tempo([] { entrar_em_panico_numa_thread("na partida", std::nullopt); }, fifo));
  EXPECT_EQ(anteriores(), std::vector<std::string>{"na partida"});
}

// relato_de_panico leaves id, time and classe empty; registrar fills or derives them later. metodo
// takes the number after the colon, and a call on the test's main thread gets "main".
TEST(RelatoDePanico, MontaOsCampos) {
  Relato r = relato_de_panico(InfoDePanico{.mensagem = "x", .local = "libs/relato/src/fila.cpp:12"});
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.quandoMs, 0u);
  EXPECT_EQ(r.classe, "");
  EXPECT_EQ(r.metodo, "linha 12");
  EXPECT_EQ(r.motivo, "pânico: x (thread main)");
  EXPECT_TRUE(r.pilha.empty());
}

}  // namespace
}  // namespace cvl::relato
