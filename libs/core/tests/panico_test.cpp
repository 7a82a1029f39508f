#include "cvl/core/panico.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cvl/core/aleatorio.hpp"
#include "cvl/core/trava.hpp"

namespace cvl {
namespace {

// Installs a recording hook for one test and puts the previous one back.
class GanchoGravador {
 public:
  GanchoGravador() {
    anterior_ = trocar_gancho_de_panico([this](const InfoDePanico& info) {
      std::lock_guard lock(m_);
      mensagens_.emplace_back(info.mensagem);
      locais_.emplace_back(info.local);
    });
  }
  ~GanchoGravador() { trocar_gancho_de_panico(std::move(anterior_)); }
  std::vector<std::string> mensagens() {
    std::lock_guard lock(m_);
    return mensagens_;
  }
  std::vector<std::string> locais() {
    std::lock_guard lock(m_);
    return locais_;
  }

 private:
  GanchoDePanico anterior_;
  std::mutex m_;
  std::vector<std::string> mensagens_;
  std::vector<std::string> locais_;
};

TEST(Panico, RunsTheHookOnceThenThrowsAPanicThatIsNoStdException) {
  GanchoGravador gancho;
  bool pegou_std = false;
  try {
    try {
      panico("algo quebrou");
    } catch (const std::exception&) {
      pegou_std = true;
    }
  } catch (const Panico& p) {
    EXPECT_EQ(p.mensagem(), "algo quebrou");
    EXPECT_NE(p.local().find("panico_test.cpp:"), std::string::npos) << p.local();
  }
  EXPECT_FALSE(pegou_std);
  EXPECT_EQ(gancho.mensagens(), std::vector<std::string>{"algo quebrou"});
}

TEST(Panico, ProtectedRunHandsForeignExceptionsToTheHookButNotPanicsTwice) {
  GanchoGravador gancho;
  EXPECT_EQ(rodar_protegido([] {}), std::nullopt);
  auto texto = rodar_protegido([] { throw std::runtime_error("falhou"); });
  ASSERT_TRUE(texto.has_value());
  EXPECT_NE(texto->find("falhou"), std::string::npos);
  EXPECT_EQ(rodar_protegido([] { panico("p"); }), "p");
  auto mensagens = gancho.mensagens();
  ASSERT_EQ(mensagens.size(), 2u);  // the foreign exception, then the panic, each once
  EXPECT_EQ(mensagens[0], *texto);
  EXPECT_EQ(mensagens[1], "p");
}

TEST(Panico, SwappingTheHookHandsBackTheOneBeforeSoItCanChain) {
  GanchoGravador primeiro;
  std::atomic<int> chamadas{0};
  GanchoDePanico anterior;
  anterior = trocar_gancho_de_panico([&](const InfoDePanico& info) {
    ++chamadas;
    anterior(info);
  });
  EXPECT_EQ(rodar_protegido([] { panico("x"); }), "x");
  trocar_gancho_de_panico(std::move(anterior));
  EXPECT_EQ(chamadas.load(), 1);
  EXPECT_EQ(primeiro.mensagens(), std::vector<std::string>{"x"});
}

TEST(Trava, AReleaseDuringUnwindingPoisonsItAndEveryLaterLockPanicsWithItsText) {
  GanchoGravador gancho;
  Trava<int> trava("contexto", 1);
  EXPECT_EQ(rodar_protegido([&] {
              auto g = trava.travar();
              *g = 2;
              panico("no meio da escrita");
            }),
            "no meio da escrita");
  EXPECT_TRUE(trava.envenenada());
  for (int i = 0; i < 2; ++i) {
    auto texto = rodar_protegido([&] { (void)trava.travar(); });
    ASSERT_TRUE(texto.has_value());
    EXPECT_EQ(texto->rfind("contexto: ", 0), 0u) << *texto;
  }
  // The lock itself is free again, and the value is there for those who go on regardless.
  EXPECT_EQ(*trava.travar_mesmo_envenenada(), 2);
}

TEST(Trava, NormalReleaseAndACaughtExceptionOutsideTheGuardDoNotPoison) {
  Trava<std::vector<int>> trava("registro");
  try {
    {
      auto g = trava.travar();
      g->push_back(1);
    }
    throw std::runtime_error("depois de soltar");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(trava.envenenada());
  EXPECT_EQ(trava.travar()->size(), 1u);
}

TEST(Trava, SerialisesItsHolders) {
  Trava<long> trava("contador", 0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i)
        ++*trava.travar();
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(*trava.travar(), 80000L);
}

TEST(Aleatorio, UuidsAreVersionFourLowerCaseAndDistinct) {
  const std::regex forma("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> vistos;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, forma)) << id;
    vistos.insert(id);
  }
  EXPECT_EQ(vistos.size(), 200u);
}

}  // namespace
}  // namespace cvl
