#include "cvl/device/adb.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aparelho_falso.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::device {
namespace {

using teste::AparelhoFalso;
namespace fs = std::filesystem;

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
    const auto r = classificar_saida_adb(c.erros, c.sucesso);
    if (!c.codigo) {
      EXPECT_TRUE(r.has_value()) << c.erros;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.erros;
    EXPECT_EQ(r.error().code, *c.codigo) << c.erros;
    EXPECT_EQ(r.error().details.at("message"), std::string(aparar(c.erros))) << c.erros;
  }
}

TEST(RodarAdb, AMissingExecutableIsAdbMissingWithoutDetails) {
  const auto r = rodar_adb("/nao/existe/adb", {"devices", "-l"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::adb_missing);
  EXPECT_TRUE(r.error().details.empty());
}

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
    fs::permissions(arquivo, fs::perms::owner_all);
    const auto r = rodar_adb(arquivo.string(), {});
    ASSERT_FALSE(r.has_value()) << c.nome;
    EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable) << c.nome;
    EXPECT_EQ(r.error().mensagem(), c.mensagem) << c.nome;
  }
}

TEST(RodarAdb, GivesStdoutWholeAndLossy) {
  const auto r = rodar_adb("/bin/sh", {"-c", "printf ' a\\377b \\r\\n'; printf 'aviso' >&2"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r,
            " a\xef\xbf\xbd"
            "b \r\n");
}

TEST(RodarAdb, ExitCodeOneWithEmptyStderrIsUnreachableWithEmptyMessage) {
  const auto r = rodar_adb("/bin/sh", {"-c", "exit 1"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
  EXPECT_EQ(r.error().details.at("message"), "");
}

TEST(RodarAdb, RefusesAnArgumentHoldingNul) {
  const auto r = rodar_adb("/bin/sh", {"-c", std::string("echo a\0b", 8)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::invalid_argument);
}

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

TEST_F(AparelhoFalso, ShellKeepsStreamsApartAndPassesTheStatus) {
  aparelho("emu device");
  pacote("emu", "com.a.b");
  const auto falha = rodar_adb(adb(), {"-s", "emu", "shell", "run-as com.a.b true"});
  ASSERT_FALSE(falha.has_value());
  EXPECT_EQ(falha.error().code, CodigoDeErro::not_debuggable);
  EXPECT_EQ(falha.error().mensagem(), "run-as: package not debuggable: com.a.b");

  const auto ok = rodar_adb(adb(), {"-s", "emu", "shell", "echo saida; echo erro >&2"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "saida\n");
}

TEST(ProximaLinhaNaoVazia, SkipsBlankLinesAndTrims) {
  const std::string texto = "a\r\n\r\n   \r\n  b  \r\n";
  CursorDeLinhas cursor(texto);
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), "a");
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), "b");
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), std::nullopt);
  EXPECT_EQ(proxima_linha_nao_vazia(cursor), std::nullopt);

  CursorDeLinhas sem_fim("x\ny");
  EXPECT_EQ(proxima_linha_nao_vazia(sem_fim), "x");
  EXPECT_EQ(proxima_linha_nao_vazia(sem_fim), "y");
  EXPECT_EQ(proxima_linha_nao_vazia(sem_fim), std::nullopt);

  CursorDeLinhas vazio("");
  EXPECT_EQ(proxima_linha_nao_vazia(vazio), std::nullopt);
}

}  // namespace
}  // namespace cvl::device
