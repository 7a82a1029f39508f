// The adb runner: one run of the `adb` executable turned into its output or an `Erro` that tells the user
// what to do (install adb, connect or unlock the device, pick a debuggable application). No state, no lock:
// each call starts one child and blocks its thread until it ends or one of its limits ends it.
//
// A device is outside input: every run is bounded by what its answer may hold and by time. A run that passes
// a limit is ended (its whole process group) and answers a clear error; of stderr only the last
// `kErrosGuardados` bytes are kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/processo.hpp"

namespace cvl::device {

// How much of adb's stderr a run keeps: its end, where adb and the device tools put their complaint.
inline constexpr std::size_t kErrosGuardados = 8192;

// What one run may take. A zero duration is no limit of that kind.
struct LimitesDoAdb {
  // Bytes of stdout the answer may hold; more is `device_unreachable`.
  std::size_t saida = std::size_t{1} << 20;
  // One line of `rodar_adb_por_linhas`, without its "\n"; a longer one is `device_unreachable`.
  std::size_t linha = std::size_t{64} << 10;
  // The whole run; past it, `timeout`.
  std::chrono::milliseconds duracao = std::chrono::minutes(30);
  // The longest wait for a byte on either pipe; past it, `timeout`.
  std::chrono::milliseconds silencio{0};
};

// Runs `caminho_adb` with `argumentos` (each one argument, however many blanks or quotes it holds) and gives
// its stdout decoded as lossy UTF-8, whole and untrimmed.
Resultado<std::string> rodar_adb(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                 const LimitesDoAdb& limites = {});

// Takes each piece of stdout as it arrives; an error ends the run with that error.
using LeitorDoAdb = std::function<Resultado<void>(std::string_view pedaco)>;

// Runs adb like `rodar_adb` but hands stdout, raw bytes, to `ao_ler` piece by piece on the calling thread
// while adb runs, and keeps none of it. The error of adb's stderr and exit status comes after the last piece.
Resultado<void> rodar_adb_em_fluxo(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                   const LimitesDoAdb& limites, const LeitorDoAdb& ao_ler);

// Runs adb like `rodar_adb`, but hands each line of stdout to `ao_ler_linha` as soon as it is complete, on
// the calling thread, while adb still runs: the lines `linhas` would cut from `rodar_adb`'s text, decoded the
// same way, the last one given at the end even without its "\n". An error of `ao_ler_linha` ends the run with
// it; adb's own error, if any, comes only once adb has ended, after every line.
Resultado<void> rodar_adb_por_linhas(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                     const LimitesDoAdb& limites,
                                     const std::function<Resultado<void>(std::string_view)>& ao_ler_linha);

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
