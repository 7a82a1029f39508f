// `registrar`: what it fills in, derives and anonymises, and how it keeps the pending file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "apoio.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato {
namespace {

using teste::PastaTemporaria;
using teste::relato_da_janela;

// registrar overwrites id, quandoMs, versao and sistema even when the caller has already set them.
// It returns the report exactly as it was stored, and calling it twice with the same input stores
// two distinct reports.
TEST(Registrar, PreencheIdTempoVersaoESistemaPorCimaDoQueVeio) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "0.1.3");
  Relato r = relato_da_janela("x");
  r.id = "meu-id";
  r.quandoMs = 7;
  r.versao = "9.9";
  r.sistema = "outro";
  auto primeiro = registrar(fila, r);
  auto segundo = registrar(fila, r);
  ASSERT_TRUE(primeiro && segundo);
  std::smatch partes;
  // The id is the hex millisecond time, then the hex pid, then a sequence number. For example, a
  // time of 395 ms and pid 42 would give "18b-2a-0"; here the first call is expected to end in
  // "-0".
  ASSERT_TRUE(std::regex_match(primeiro->id, partes, std::regex("([0-9a-f]+)-([0-9a-f]+)-0")));
  EXPECT_EQ(partes[1].str(), fmt::format("{:x}", primeiro->quandoMs));
  EXPECT_EQ(partes[2].str(), fmt::format("{:x}", ::getpid()));
  EXPECT_TRUE(segundo->id.ends_with("-1")) << "ids of one run differ by the sequence";
  // The caller's 7 is replaced by the current time, not kept.
  EXPECT_NE(primeiro->quandoMs, 7u);
  // versao comes from the queue's constructor argument, not from the report.
  EXPECT_EQ(primeiro->versao, "0.1.3");
  EXPECT_EQ(primeiro->sistema, sistema_do_build());
  // The expectation holds only on a Linux build.
  EXPECT_TRUE(primeiro->sistema.starts_with("linux "));
  auto guardados = ler_fila(fila.pendentes);
  ASSERT_EQ(guardados.size(), 2u);
  // The stored copy matches the returned one, so every derived field is written before the line
  // reaches the file.
  EXPECT_EQ(guardados[0], *primeiro);
  // The file holds one linha_de line per report, each ending in a newline, appended in call order.
  EXPECT_EQ(teste::ler(fila.pendentes), linha_de(*primeiro) + "\n" + linha_de(*segundo) + "\n");
}

// Fills classe only for "nucleo" reports with an empty classe, from the location's path. The lib
// folder before "src" becomes the prefix, with hyphens turned into underscores, and "apps/desktop"
// becomes "app_lib". The rest of the path loses its ".cpp" endings and a "mod" or "main" file, and
// "/" becomes "::". Without a src folder the path itself is kept. An existing classe is kept
// unless it is anonymised, and any other camada gets nothing.
TEST(Registrar, DerivaAClasseDosRelatosDoNucleo) {
  struct Caso {
    std::string camada;
    std::string classe;
    std::optional<std::string> local;
    std::string esperada;
  };
  // Empty segments survive ("src//a.cpp" gives "x::::a"). The location is cut at its first colon,
  // so a drive letter leaves just "C". A missing location gives an empty classe.
  const Caso casos[] = {
      {"nucleo", "", "libs/core/src/dialeto.cpp:67", "core::dialeto"},
      {"nucleo", "", "libs/relato/src/fila.cpp:12", "relato::fila"},
      {"nucleo", "", "apps/desktop/src/comandos.cpp:9", "app_lib::comandos"},
      {"nucleo", "", "apps/desktop/src/main.cpp:9", "app_lib"},
      {"nucleo", "", "crates/cvl-core/src/dialeto.rs:67", "cvl_core::dialeto.rs"},
      {"nucleo", "", "libs/x/src/a/mod.cpp:1", "x::a"},
      {"nucleo", "", "libs/x/src/a.cpp.cpp:1", "x::a"},
      {"nucleo", "", "libs/x/src//a.cpp:1", "x::::a"},
      {"nucleo", "", "src\\lib.cpp:3", ""},
      {"nucleo", "", "src/fila.cpp:3", "::fila"},
      {"nucleo", "", "C:\\dados\\src\\a.cpp:3", "C"},
      {"nucleo", "", "index.js:10", "index.js"},
      {"nucleo", "", "libs/core/include/cvl/core/trava.hpp:40", "libs/core/include/cvl/core/trava.hpp"},
      {"nucleo", "", std::nullopt, ""},
      {"nucleo", "Dado", "libs/core/src/dialeto.cpp:67", "Dado"},
      {"interface", "", "libs/core/src/dialeto.cpp:67", ""},
      {"nucleo", "org.sample.notes", "libs/core/src/dialeto.cpp:67", "<pacote>"},
  };
  PastaTemporaria pasta;
  // One queue serves all cases; each registrar call appends another line to the same file.
  FilaDeRelatos fila(pasta.caminho(), "1");
  for (const auto& c : casos) {
    Relato r = relato_da_janela("x");
    r.camada = c.camada;
    r.classe = c.classe;
    r.local = c.local;
    auto guardado = registrar(fila, r);
    ASSERT_TRUE(guardado);
    EXPECT_EQ(guardado->classe, c.esperada) << c.local.value_or("(sem local)");
  }
}

// Home, /opt and Windows paths become "<caminho>" while their ":line:col" tails stay. An email
// becomes "<email>". codigo is cut from 600 to 500 characters plus U+2026. Of 20 stack lines only
// the first 15 (f0 to f14) are kept, each anonymised.
TEST(Registrar, AnonimizaOsTextosEGuardaQuinzeLinhasDePilha) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "1");
  Relato r;
  r.camada = "interface /home/ana/x";
  r.classe = "ana@exemplo.com";
  r.metodo = "abrir(/opt/a/b.db)";
  r.motivo = "sem acesso a C:\\Users\\ana\\notas.db";
  r.codigo = std::string(600, 'c');
  r.local = "/home/ana/app/index.js:10:5";
  for (int i = 0; i < 20; ++i)
    r.pilha.push_back(fmt::format("f{}@/home/ana/app/a.js:{}:1", i, i));
  r.fatal = true;
  auto g = registrar(fila, r);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->camada, "interface <caminho>");
  EXPECT_EQ(g->classe, "<email>");
  EXPECT_EQ(g->metodo, "abrir(<caminho>)");
  EXPECT_EQ(g->motivo, "sem acesso a <caminho>");
  EXPECT_EQ(g->codigo, std::string(500, 'c') + "\u2026");
  EXPECT_EQ(g->local, "<caminho>:10:5");
  ASSERT_EQ(g->pilha.size(), 15u);
  EXPECT_EQ(g->pilha[0], "f0@<caminho>:0:1");
  EXPECT_EQ(g->pilha[14], "f14@<caminho>:14:1");
  EXPECT_TRUE(g->fatal);
}

// 500 readable lines plus one new report makes 501, one over the cap. The file is then rewritten
// with the newest 500, "1" to "500", and "0" is dropped.
TEST(Registrar, GuardaAsUltimasQuinhentas) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "1");
  std::string texto = "lixo\n";
  for (int i = 0; i < 500; ++i)
    texto += linha_de(relato_da_janela(std::to_string(i))) + "\n";
  teste::gravar(fila.pendentes, texto);
  ASSERT_TRUE(registrar(fila, relato_da_janela("500")));
  auto relatos = ler_fila(fila.pendentes);
  ASSERT_EQ(relatos.size(), 500u);
  EXPECT_EQ(relatos.front().motivo, "1") << "the oldest is dropped";
  EXPECT_EQ(relatos.back().motivo, "500");
  EXPECT_FALSE(teste::ler(fila.pendentes).starts_with("lixo")) << "the rewrite drops unreadable lines";
  // The rewrite leaves no ".novo" sibling behind.
  EXPECT_FALSE(std::filesystem::exists(fila.pendentes.string() + ".novo"));
}

// Under the cap the file is only appended to, so the unreadable first line stays byte for byte.
TEST(Registrar, AbaixoDoLimiteOArquivoFicaComoFoiAcrescentado) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "1");
  std::string texto = "lixo\n" + linha_de(relato_da_janela("a")) + "\n";
  teste::gravar(fila.pendentes, texto);
  auto g = registrar(fila, relato_da_janela("b"));
  ASSERT_TRUE(g);
  EXPECT_EQ(teste::ler(fila.pendentes), texto + linha_de(*g) + "\n");
}

// The file ends mid-line with no newline. "b" must start on a line of its own, or it would be
// glued to the torn text and lost on reading.
TEST(Registrar, UmaLinhaRasgadaNaoEngoleORelatoSeguinte) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "1");
  std::string a = linha_de(relato_da_janela("a")) + "\n";
  teste::gravar(fila.pendentes, a + "{\"camada\":\"interf");
  ASSERT_TRUE(registrar(fila, relato_da_janela("b")));
  auto relatos = ler_fila(fila.pendentes);
  ASSERT_EQ(relatos.size(), 2u);
  EXPECT_EQ(relatos[1].motivo, "b");
}

// A missing folder gives the permission_denied code, while the message still carries the system
// cause, the same as erro_de_io builds for ENOENT.
TEST(Registrar, FalhaDeEscritaVoltaComoErroDeEntradaESaida) {
  PastaTemporaria pasta;
  FilaDeRelatos sem_pasta(pasta.caminho() / "nao-existe", "1");
  auto r = registrar(sem_pasta, relato_da_janela("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  EXPECT_EQ(r.error().mensagem(),
            erro_de_io(std::make_error_code(std::errc::no_such_file_or_directory)).mensagem());
}

// aviso is a lock-guarded slot for a sender. An empty slot is not a failure, each successful
// registrar sends one notice, and a failed write sends none.
TEST(Registrar, AvisaOEnvioDepoisDeGuardar) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "1");
  ASSERT_TRUE(registrar(fila, relato_da_janela("antes do canal")));  // nobody to tell: no failure
  auto [emissor, receptor] = canal_de_aviso();
  *fila.aviso.travar() = std::move(emissor);
  ASSERT_TRUE(registrar(fila, relato_da_janela("a")));
  ASSERT_TRUE(registrar(fila, relato_da_janela("b")));
  EXPECT_EQ(receptor.tentar_receber(), ReceptorDeAviso::Recebido::aviso);
  EXPECT_EQ(receptor.tentar_receber(), ReceptorDeAviso::Recebido::aviso);
  EXPECT_EQ(receptor.tentar_receber(), ReceptorDeAviso::Recebido::vazio);
  FilaDeRelatos sem_pasta(pasta.caminho() / "nao-existe", "1");
  auto [outro_emissor, outro_receptor] = canal_de_aviso();
  *sem_pasta.aviso.travar() = std::move(outro_emissor);
  ASSERT_FALSE(registrar(sem_pasta, relato_da_janela("x")));
  EXPECT_EQ(outro_receptor.tentar_receber(), ReceptorDeAviso::Recebido::vazio) << "no news of a failure";
}

// 8 threads times 20 reports gives 160. The count shows no line was lost or merged, and the
// distinct ids show the sequence never repeats across threads.
TEST(Registrar, ConcorrentesNaoPerdemNemMisturamLinhas) {
  PastaTemporaria pasta;
  FilaDeRelatos fila(pasta.caminho(), "1");
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&fila, t] {
      for (int i = 0; i < 20; ++i)
        (void)registrar(fila, relato_da_janela(fmt::format("{}-{}", t, i)));
    });
  }
  for (auto& t : threads)
    t.join();
  auto relatos = ler_fila(fila.pendentes);
  EXPECT_EQ(relatos.size(), 160u);
  std::set<std::string> ids;
  for (const auto& r : relatos)
    ids.insert(r.id);
  EXPECT_EQ(ids.size(), 160u);
}

}  // namespace
}  // namespace cvl::relato
