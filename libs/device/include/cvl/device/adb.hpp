// The adb runner: one run of the `adb` executable turned into its output or an `Erro` that tells the user
// what to do (install adb, connect or unlock the device, pick a debuggable application). No state, no lock,
// no time limit: each call starts one child and blocks its thread until it ends.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/processo.hpp"

namespace cvl::device {

// Runs `caminho_adb` with `argumentos` (each one argument, however many blanks or quotes it holds) and gives
// its stdout decoded as lossy UTF-8, whole and untrimmed.
Resultado<std::string> rodar_adb(std::string_view caminho_adb, const std::vector<std::string>& argumentos);

// Runs adb like `rodar_adb` but gives stdout as raw bytes.
Resultado<std::string> rodar_adb_bruto(std::string_view caminho_adb,
                                       const std::vector<std::string>& argumentos);

// Runs adb like `rodar_adb`, but hands each line of stdout to `ao_ler_linha` as soon as it is complete, on
// the calling thread, while adb still runs: the lines `linhas` would cut from `rodar_adb`'s text, decoded the
// same way, the last one given at the end even without its "\n". The error, if any, comes only once adb has
// ended, after every line.
Resultado<void> rodar_adb_por_linhas(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                     const std::function<void(std::string_view)>& ao_ler_linha);

// A child that started and was waited for passes through; a program that does not exist is `adb_missing`
// with no details; any other start or wait failure is `device_unreachable` with the system's text.
Resultado<SaidaDoProcesso> traduzir_falha_do_adb(std::expected<SaidaDoProcesso, FalhaDeProcesso> desfecho);

// Reads adb's stderr (decoded, untrimmed) and exit status: "unknown package"/"not debuggable" are
// `not_debuggable`; "device not found"/"no devices"/"device offline" `device_unreachable`; "Permission
// denied"/"device unauthorized" `permission_denied`; a failure status without those texts
// `device_unreachable`. Each carries the trimmed stderr as "message".
Resultado<void> classificar_saida_adb(std::string_view erros, bool sucesso);

// A cursor over the lines of a text (cut at "\n", a "\r" before it belonging to the line end). The text
// must outlive the cursor.
class CursorDeLinhas {
 public:
  explicit CursorDeLinhas(std::string_view texto) : resto_(texto) {}

 private:
  friend std::optional<std::string_view> proxima_linha_nao_vazia(CursorDeLinhas& cursor);
  std::optional<std::string_view> resto_;  // none once the lines ran out
};

// The next line whose trimmed text is not empty, trimmed; none once the lines run out.
std::optional<std::string_view> proxima_linha_nao_vazia(CursorDeLinhas& cursor);

}  // namespace cvl::device
