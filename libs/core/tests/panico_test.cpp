/*
 * Tests panics. panico runs the installed hook once and throws a Panico that a catch of
 * std::exception does not take. rodar_protegido turns a thrown exception into its text and reports
 * foreign exceptions to the hook. trocar_gancho_de_panico returns the previous hook so a new one
 * can chain to it.
 */
#include "cvl/core/panico.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "cvl/teste/gancho.hpp"

namespace cvl {
namespace {

using teste::GanchoGravador;

TEST(Panico, RunsTheHookOnceThenThrowsAPanicThatIsNoStdException) {
  GanchoGravador gancho;
  bool pegou_std = false;
  try {
    try {
      panico("algo quebrou");
    } catch (const std::exception&) {
      // Reached only if Panico were a std::exception; the outer handler would then never see it.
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
  // A panic inside rodar_protegido yields its message, and the hook receives it once, from panico
  // alone.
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
  // anterior is captured by reference and assigned after the call returns, so the lambda forwards
  // to the hook installed before it, the recorder.
  anterior = trocar_gancho_de_panico([&](const InfoDePanico& info) {
    ++chamadas;
    anterior(info);
  });
  EXPECT_EQ(rodar_protegido([] { panico("x"); }), "x");
  trocar_gancho_de_panico(std::move(anterior));
  EXPECT_EQ(chamadas.load(), 1);
  EXPECT_EQ(primeiro.mensagens(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace cvl
