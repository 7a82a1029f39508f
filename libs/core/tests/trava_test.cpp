/*
 * Tests Trava<T>, a value guarded by a lock. A guard released while a panic unwinds poisons the
 * lock. Every later travar then panics with text that starts with the lock's context name, while
 * travar_mesmo_envenenada still gives the value. A normal release, or an exception thrown after
 * the guard is gone, leaves the lock healthy, and eight threads counting through it show that it
 * serialises its holders.
 */
#include "cvl/core/trava.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "cvl/core/panico.hpp"
#include "cvl/teste/gancho.hpp"

namespace cvl {
namespace {

using teste::GanchoGravador;

TEST(Trava, AReleaseDuringUnwindingPoisonsItAndEveryLaterLockPanicsWithItsText) {
  GanchoGravador gancho;
  Trava<int> trava("contexto", 1);
  // rodar_protegido gives the panic's text, here the one raised while the guard was held.
  EXPECT_EQ(rodar_protegido([&] {
              auto g = trava.travar();
              *g = 2;
              panico("no meio da escrita");
            }),
            "no meio da escrita");
  EXPECT_TRUE(trava.envenenada());
  // Two rounds show the poison stays after a panicking travar.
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
    // The exception is thrown only after the guard's scope has ended, so no guard is unwinding.
    throw std::runtime_error("depois de soltar");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(trava.envenenada());
  EXPECT_EQ(trava.travar()->size(), 1u);
}

TEST(Trava, SerialisesItsHolders) {
  Trava<long> trava("contador", 0L);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i)
        ++*trava.travar();
    });
  }
  for (auto& t : threads)
    t.join();
  // 8 threads × 10000 increments is 80000; any lost update would leave less.
  EXPECT_EQ(*trava.travar(), 80000L);
}

}  // namespace
}  // namespace cvl
