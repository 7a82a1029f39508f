/*
 * Tests `ler_manifesto`, which parses the update manifest's JSON into its version (kept as text
 * and as a parsed `Versao`), its optional notes, and a map from platform name to download `url`
 * and `signature`. One test reads a valid manifest, and the other checks that each malformed shape
 * is refused with the message naming what is wrong.
 */
#include "cvl/atualizacao/manifesto.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cvl::atualizacao {
namespace {

TEST(Manifesto, ReadsVersionNotesAndEachPlatform) {
  auto m = ler_manifesto(R"({"version":"0.2.0-rc.1","notes":"novidades","pub_date":"2026-12-01",
    "platforms":{"linux-x86_64":{"url":"https://h/a","signature":"c2ln"},
                 "linux-aarch64":{"url":"https://h/b","signature":"c2lnMg=="}}})");
  ASSERT_TRUE(m) << m.error().mensagem();
  EXPECT_EQ(m->versao, "0.2.0-rc.1");
  EXPECT_EQ(m->versao_lida, *ler_versao("0.2.0-rc.1"));
  EXPECT_EQ(m->notas, "novidades");
  ASSERT_EQ(m->plataformas.size(), 2u);
  EXPECT_EQ(m->plataformas.at("linux-x86_64").url, "https://h/a");
  EXPECT_EQ(m->plataformas.at("linux-aarch64").assinatura, "c2lnMg==");
  // Requires the running platform to be one of the two listed, so this expectation holds only on
  // Linux x86_64 and aarch64 hosts.
  EXPECT_TRUE(m->plataformas.contains(plataforma_atual()));

  // A null `notes` gives an empty optional, and an empty `platforms` object is accepted.
  auto sem_notas = ler_manifesto(R"({"version":"1.0.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(sem_notas);
  EXPECT_FALSE(sem_notas->notas.has_value());
}

TEST(Manifesto, AMalformedManifestSaysWhatIsWrong) {
  struct Caso {
    const char* texto;
    const char* falha;
  };
  // Opens 100000 arrays and never closes them. The depth message, not a syntax error, is what must
  // come back, so depth is checked while reading rather than after the end is found.
  const std::string fundo = R"({"version":"2.0.0","platforms":{"x":)" + std::string(100000, '[') + "}}";
  const Caso casos[] = {
      {"", "o manifesto de atualizacao nao e um objeto JSON"},
      {"[1]", "o manifesto de atualizacao nao e um objeto JSON"},
      {fundo.c_str(), "o manifesto de atualizacao aninha mais de 127 niveis"},
      {R"({"platforms":{}})", "o manifesto de atualizacao nao tem \"version\" (texto)"},
      {R"({"version":2,"platforms":{}})", "o manifesto de atualizacao nao tem \"version\" (texto)"},
      {R"({"version":"v2","platforms":{}})",
       "a versao do manifesto de atualizacao nao e uma versao semantica"},
      {R"({"version":"2.0.0","notes":3,"platforms":{}})",
       "\"notes\" do manifesto de atualizacao nao e texto"},
      {R"({"version":"2.0.0"})", "o manifesto de atualizacao nao tem \"platforms\" (objeto)"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})",
       "uma plataforma do manifesto de atualizacao precisa de \"url\" e \"signature\""},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":"https://h/a"}})",
       "uma plataforma do manifesto de atualizacao precisa de \"url\" e \"signature\""},
  };
  for (const Caso& c : casos) {
    auto m = ler_manifesto(c.texto);
    ASSERT_FALSE(m) << c.texto;
    EXPECT_EQ(m.error().mensagem(), c.falha) << c.texto;
  }
}

}  // namespace
}  // namespace cvl::atualizacao
