/*
 * Tests for running adb and reading its answer, split between classification and running.
 * Classification maps stderr text and exit status to an error code. Running checks a missing or
 * unstartable executable, output limits, time limits and NUL-bearing arguments, using `/bin/sh` or
 * the fake adb of the `AparelhoFalso` fixture. A line cursor is also tested for skipping blank
 * lines. The fake adb reads the fixture's `devices` and `packages` files, so those are written
 * before each call.
 */
#include "cvl/device/adb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "aparelho_falso.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::device {
namespace {

using teste::AparelhoFalso;
namespace fs = std::filesystem;

// Recognised texts decide the code whatever the exit status, and "not debuggable" outranks
// "unauthorized", as the last case shows. A lowercase "permission denied" is no recognised text:
// it passes on success and falls back to `device_unreachable` on failure.
TEST(ClassificarSaidaAdb, TextsWinOverTheExitStatusInTheirOrder) {
  struct Caso {
    std::string erros;
    bool sucesso;
    std::optional<CodigoDeErro> codigo;
  };
  const Caso casos[] = {
      {"", true, std::nullopt},
      {"some warning\n", true, std::nullopt},
      // What the client says on stderr when it had to start its server first.
      {"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n", true, std::nullopt},
      {"", false, CodigoDeErro::device_unreachable},
      {"run-as: unknown package: com.x\n", false, CodigoDeErro::not_debuggable},
      {"run-as: package not debuggable: com.x", true, CodigoDeErro::not_debuggable},
      {"error: device 'Z' not found", false, CodigoDeErro::device_unreachable},
      {"error: no devices/emulators found", false, CodigoDeErro::device_unreachable},
      {"adb: something device offline here", true, CodigoDeErro::device_unreachable},
      {"cat: x: Permission denied", true, CodigoDeErro::permission_denied},
      {"error: device unauthorized.\nThis adb server's", false, CodigoDeErro::permission_denied},
      {"permission denied", true, std::nullopt},
      {"permission denied", false, CodigoDeErro::device_unreachable},
      {"device unauthorized and not debuggable", false, CodigoDeErro::not_debuggable},
  };
  for (const auto& c : casos) {
    // The second argument is whether the process exited successfully.
    const auto r = classificar_saida_adb(c.erros, c.sucesso);
    if (!c.codigo) {
      EXPECT_TRUE(r.has_value()) << c.erros;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.erros;
    EXPECT_EQ(r.error().code, *c.codigo) << c.erros;
    // The error's `message` detail is the whole stderr trimmed, not only the matched part.
    EXPECT_EQ(r.error().details.at("message"), std::string(aparar(c.erros))) << c.erros;
  }
}

// A path that does not exist at all is the only case read as adb being absent.
TEST(RodarAdb, AMissingExecutableIsAdbMissingWithoutDetails) {
  const auto r = rodar_adb("/nao/existe/adb", {"devices", "-l"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::adb_missing);
  EXPECT_TRUE(r.error().details.empty());
}

// These files exist but the system cannot start them, so they count as a device that cannot be
// reached. The message is the OS error text with its number.
TEST_F(AparelhoFalso, AnExecutableThatCannotStartIsDeviceUnreachable) {
  const struct {
    std::string nome;
    std::string conteudo;
    std::string mensagem;
  } casos[] = {
      // Executable bits on a file that is no program: the system refuses to start it.
      {"lixo", "\x01\x02\x03", "Exec format error (os error 8)"},
      // An adb whose interpreter is gone is there all the same: not `adb_missing`.
      {"sem-interprete", "#!/nao/existe/sh\n", "No such file or directory (os error 2)"},
  };
  for (const auto& c : casos) {
    const auto arquivo = raiz_ / c.nome;
    teste::escrever(arquivo, c.conteudo);
    // `owner_all` sets the execute bits, so the refusal comes from starting the program and not
    // from the permissions.
    fs::permissions(arquivo, fs::perms::owner_all);
    const auto r = rodar_adb(arquivo.string(), {});
    ASSERT_FALSE(r.has_value()) << c.nome;
    EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable) << c.nome;
    EXPECT_EQ(r.error().mensagem(), c.mensagem) << c.nome;
  }
}

TEST(RodarAdb, GivesStdoutWholeAndLossy) {
  // On success stdout comes back untrimmed and stderr is dropped. The invalid byte `\377` becomes
  // the UTF-8 bytes of the replacement character.
  const auto r = rodar_adb("/bin/sh", {"-c", "printf ' a\\377b \\r\\n'; printf 'aviso' >&2"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r,
            " a\xef\xbf\xbd"
            "b \r\n");
}

// A failing exit with nothing on stderr still yields a `message` detail, holding the empty string.
TEST(RodarAdb, ExitCodeOneWithEmptyStderrIsUnreachableWithEmptyMessage) {
  const auto r = rodar_adb("/bin/sh", {"-c", "exit 1"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
  EXPECT_EQ(r.error().details.at("message"), "");
}

TEST(RodarAdb, RefusesAnArgumentHoldingNul) {
  // The explicit length 8 keeps the NUL inside the string instead of ending it at "echo a".
  const auto r = rodar_adb("/bin/sh", {"-c", std::string("echo a\0b", 8)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::invalid_argument);
}

// Each `aparelho` line is "SERIAL STATE WORDS..." in the fake's devices file, so `R58` is
// unauthorized and `off` is offline.
TEST_F(AparelhoFalso, RealAdbTextsBecomeTheirCodes) {
  aparelho("emu device");
  aparelho("R58 unauthorized usb:1-1 transport_id:2");
  aparelho("off offline");
  const struct {
    std::string serial;
    CodigoDeErro codigo;
    std::string mensagem_comeca;
  } casos[] = {
      {"R58", CodigoDeErro::permission_denied, "error: device unauthorized.\nThis adb server's"},
      {"off", CodigoDeErro::device_unreachable, "error: device offline"},
      {"zz", CodigoDeErro::device_unreachable, "error: device 'zz' not found"},
  };
  for (const auto& c : casos) {
    const auto r = rodar_adb(adb(), {"-s", c.serial, "shell", "true"});
    ASSERT_FALSE(r.has_value()) << c.serial;
    EXPECT_EQ(r.error().code, c.codigo) << c.serial;
    EXPECT_TRUE(r.error().mensagem().starts_with(c.mensagem_comeca)) << r.error().mensagem();
  }
  // With no device at all, a named serial is still "not found"; only a call without one hears "no devices".
  fs::remove(arvore_ / "devices");
  const std::pair<std::vector<std::string>, std::string> vazios[] = {
      {{"-s", "emu", "shell", "true"}, "error: device 'emu' not found"},
      {{"shell", "true"}, "error: no devices/emulators found"},
  };
  for (const auto& [argumentos, mensagem] : vazios) {
    const auto vazio = rodar_adb(adb(), argumentos);
    ASSERT_FALSE(vazio.has_value()) << mensagem;
    EXPECT_EQ(vazio.error().code, CodigoDeErro::device_unreachable);
    EXPECT_EQ(vazio.error().mensagem(), mensagem);
  }
}

// `zz` above and `emu` here show the texts the fake adb writes, which the classifier must map like
// the real ones.
TEST_F(AparelhoFalso, ShellKeepsStreamsApartAndPassesTheStatus) {
  aparelho("emu device");
  pacote("emu", "com.a.b");
  const auto falha = rodar_adb(adb(), {"-s", "emu", "shell", "run-as com.a.b true"});
  ASSERT_FALSE(falha.has_value());
  EXPECT_EQ(falha.error().code, CodigoDeErro::not_debuggable);
  EXPECT_EQ(falha.error().mensagem(), "run-as: package not debuggable: com.a.b");

  // Only stdout is returned: "erro" on stderr is not mixed into the result.
  const auto ok = rodar_adb(adb(), {"-s", "emu", "shell", "echo saida; echo erro >&2"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "saida\n");
}

TEST(RodarAdb, AFloodingAnswerIsCutOffInBoundedMemory) {
  // 100 MiB of headroom over the peak measured before the cases, far under the 1 GB the scripts
  // produce.
  constexpr std::size_t kFolga = std::size_t{100} << 20;
  const std::string kErros = "head -c 1000000000 /dev/zero >&2; echo fim >&2; exit 1";
  const auto inicio = teste::pico_de_memoria();
  const struct {
    const char* nome;
    std::string script;
    bool por_linhas;
    CodigoDeErro codigo;
    std::string mensagem_comeca;
  } casos[] = {
      {"1 GB de saida", "head -c 1000000000 /dev/zero", false, CodigoDeErro::device_unreachable,
       "a resposta do aparelho passou de 1048576 bytes"},
      {"uma linha de 300 MB", "head -c 300000000 /dev/zero; echo", true, CodigoDeErro::device_unreachable,
       "uma linha da resposta do aparelho passou de 65536 bytes"},
      {"1 GB de erros", kErros, false, CodigoDeErro::device_unreachable, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::vector<std::string> argumentos = {"-c", c.script};
    // A default `Resultado<void>` holds success, so the non-line case only becomes an error if
    // `rodar_adb` fails.
    Resultado<void> r;
    if (c.por_linhas) {
      // The line-by-line mode limits each line (65536 bytes) rather than the whole answer (1048576
      // bytes).
      r = rodar_adb_por_linhas("/bin/sh", argumentos, {},
                               [](std::string_view) -> Resultado<void> { return {}; });
    } else if (auto texto = rodar_adb("/bin/sh", argumentos); !texto) {
      r = std::unexpected(texto.error());
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.codigo);
    EXPECT_TRUE(r.error().mensagem().starts_with(c.mensagem_comeca)) << r.error().mensagem().substr(0, 200);
    // Of stderr only its end is kept.
    EXPECT_LE(r.error().mensagem().size(), kErrosGuardados);
    // The peak must stay under the limit across all three cases, so no case may buffer its flood.
    EXPECT_LT(teste::pico_de_memoria(), inicio + kFolga);
  }
  const auto erros = rodar_adb("/bin/sh", {"-c", kErros});
  ASSERT_FALSE(erros.has_value());
  // Only the tail of stderr survives, so the last zero byte followed by "fim" ends the message.
  // The echo's newline is gone with the trim.
  EXPECT_TRUE(erros.error().mensagem().ends_with(std::string("\0fim", 4)))
      << erros.error().mensagem().substr(erros.error().mensagem().size() - 20);
}

TEST(RodarAdb, ARunPastItsTimeLimitIsATimeout) {
  using namespace std::chrono_literals;
  const struct {
    const char* nome;
    LimitesDoAdb limites;
    std::string script;
  } casos[] = {
      {"duracao", LimitesDoAdb{.duracao = 1s}, "sleep 600"},
      {"silencio", LimitesDoAdb{.duracao = 0ms, .silencio = 1s}, "echo um; sleep 600"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto r = rodar_adb("/bin/sh", {"-c", c.script}, c.limites);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, CodigoDeErro::timeout);
    EXPECT_TRUE(r.error().mensagem().starts_with("o aparelho nao respondeu")) << r.error().mensagem();
  }
}

TEST(ProximaLinhaNaoVazia, SkipsBlankLinesAndTrims) {
  // Lines end in CRLF and one holds only spaces. Both it and the empty line are skipped, and "  b
  // " is trimmed to "b".
  const std::string texto = "a\r\n\r\n   \r\n  b  \r\n";
  CursorDeLinhas cursor(texto);
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), "a");
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), "b");
  // Once the text is exhausted, further calls keep returning `nullopt`.
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), std::nullopt);
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), std::nullopt);

  // A last line without a newline is still returned.
  CursorDeLinhas sem_fim("x\ny");
  EXPECT_EQ(proxima_linha_nao_vazia(sem_fim), "x");
  EXPECT_EQ(proxima_linha_nao_vazia(sem_fim), "y");
  EXPECT_EQ(proxima_linha_nao_vazia(sem_fim), std::nullopt);

  CursorDeLinhas vazio("");
  EXPECT_EQ(proxima_linha_nao_vazia(vazio), std::nullopt);
}

}  // namespace
}  // namespace cvl::device
