// The sender thread "envio-de-relatos": a pass moves the pending file's reports into the sending file,
// hands the sending file to the `Destino` and deletes it once every report is stored; failures keep both
// files and write one line on standard error. The loop makes a pass at its start, then after every period
// without news, and shortly after a notification from `registrar` (a burst makes one pass).
//
// Only the sender thread runs passes; they take the queue's lock `trava` for the file steps only, never
// while `enviar` runs. A pass holds the queue's `arquivo_do_envio` from start to end, so the senders of two
// processes sharing the folder take turns.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/relato/aviso.hpp"
#include "cvl/relato/destino.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato {

inline constexpr std::chrono::milliseconds kPeriodoDeEnvio = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds kEsperaAposAviso = std::chrono::seconds(2);
inline constexpr std::string_view kNomeDaThreadDeEnvio = "envio-de-relatos";

// One pass: success when it ended well or had nothing to send; otherwise the failure of a step or of the
// send, its text as "message".
Resultado<void> passada_de_envio(FilaDeRelatos& fila, Destino& destino);

// "relatos: envio adiado (<texto>)\n", the text's control characters flattened to blanks so that it stays
// one line.
std::string linha_de_envio_adiado(std::string_view texto);

// The thread's body: passes until the channel closes. Each failed pass writes its line on standard error.
// Nothing escapes it: a pass that throws is reported to the panic hook and the loop goes on waiting.
void laco_de_envio(ReceptorDeAviso receptor, std::chrono::milliseconds periodo,
                   std::shared_ptr<FilaDeRelatos> fila, std::shared_ptr<Destino> destino,
                   std::chrono::milliseconds espera_apos_aviso = kEsperaAposAviso);

// Makes the notification channel, puts its sending end into the queue's `aviso` (replacing one there) and
// starts the detached thread "envio-de-relatos" over `laco_de_envio`. False when the thread could not be
// started; the reports then stay queued.
bool iniciar_envio(std::shared_ptr<FilaDeRelatos> fila, std::shared_ptr<Destino> destino,
                   std::chrono::milliseconds periodo = kPeriodoDeEnvio,
                   std::chrono::milliseconds espera_apos_aviso = kEsperaAposAviso);

}  // namespace cvl::relato
