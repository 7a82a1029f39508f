// Error reports: the record `Relato`, its one-line JSON form, the on-disk queue `FilaDeRelatos` and
// `registrar`, which completes, anonymises and queues one report.
//
// The queue is two files in the report folder: the pending file, to which `registrar` appends one JSON line
// per report (keeping at most the last 500), and the sending file, which only a sender's pass fills and
// deletes (envio.hpp). One `FilaDeRelatos` serves the whole run; it is shared by the command that the window
// reports through, the panic hook and the sender thread. Every member may be used from any thread: the file
// lock `trava` serialises all file work within the process, and the lock file `arquivo_da_trava`, held with
// it, across the program's processes (two windows, or the window and a harness, share the folder); the
// notification slot `aviso` has its own lock, and `sequencia` is atomic. Both locks are used as they are
// after a holder panicked. The queue's files are opened without following a link in their place.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/relato/aviso.hpp"

namespace cvl::relato {

using Json = nlohmann::ordered_json;

// One error report. The field order is the key order of the JSON form.
struct Relato {
  std::string id;
  std::uint64_t quandoMs = 0;
  std::string versao;
  std::string sistema;
  // "interface" or "ponte" from the window, "nucleo" from the backend; not checked.
  std::string camada;
  std::string classe;
  std::string metodo;
  std::string motivo;
  std::optional<std::string> codigo;
  // "<file or address>:<line>", the window may add ":<column>".
  std::optional<std::string> local;
  std::vector<std::string> pilha;
  bool fatal = false;

  friend bool operator==(const Relato&, const Relato&) = default;
};

// The JSON form of a report.

// The twelve keys in field order, every key present (`codigo` and `local` null when absent).
Json json_de(const Relato& relato);
// The compact JSON text of a report, without a line end; non-ASCII written as UTF-8.
std::string linha_de(const Relato& relato);

// Reads a report from a JSON value: an object with the required keys camada, classe, metodo and motivo,
// every present key of its type (quandoMs a non-negative 64-bit integer, fatal a boolean, pilha an array of
// texts, codigo and local a text or null, the others texts); absent optional keys take their defaults and
// unknown keys are ignored. Otherwise `invalid_argument` with the reason it cannot be read as "message".
Resultado<Relato> relato_de_json(const Json& valor);

// Reads one queue line: valid UTF-8 holding one JSON object (white space around it allowed) that gives no
// key twice and reads as above.
std::optional<Relato> ler_linha(std::string_view linha);

// The reports of a queue file in file order, each line judged on its own; a line that cannot be read is
// skipped, and a missing or unreadable file is an empty queue. Never fails.
std::vector<Relato> ler_fila(const std::filesystem::path& arquivo);

// The queue.

// Held reports beyond this many are dropped from the front, in the pending file and in the sending file.
inline constexpr std::size_t kMaximoDeRelatos = 500;

struct FilaDeRelatos {
  // The queue over the files "relatos-pendentes.jsonl" and "relatos-enviando.jsonl" in `pasta_de_relatos`,
  // with the lock files "relatos-fila.trava" and "relatos-envio.trava" beside them. Creates and reads
  // nothing.
  FilaDeRelatos(const std::filesystem::path& pasta_de_relatos, std::string versao);
  FilaDeRelatos(const FilaDeRelatos&) = delete;
  FilaDeRelatos& operator=(const FilaDeRelatos&) = delete;

  const std::filesystem::path pendentes;
  const std::filesystem::path enviando;
  // Held, across processes, with `trava`.
  const std::filesystem::path arquivo_da_trava;
  // Held, across processes, for the whole of a sender's pass, so that no two processes send the same
  // reports or delete what the other has not sent (envio.hpp).
  const std::filesystem::path arquivo_do_envio;
  // Copied into the `versao` of every report.
  const std::string versao_do_aplicativo;
  // One value per report id, from 0.
  std::atomic<std::uint64_t> sequencia{0};
  // The sender thread's notification end; empty until the sender is started.
  Trava<std::optional<EmissorDeAviso>> aviso{"aviso de relatos"};
  // Held around every read and write of the two files, in this process.
  Trava<std::monostate> trava{"fila de relatos"};
};

// Completes the report (id, quandoMs, versao, sistema; the classe of a backend report from its local),
// anonymises its texts, keeps the first 15 stack lines and appends it to the pending file under `trava` and
// the lock across processes, capping the file at the last 500 reports; then notifies the sender. Returns the
// report as stored, or the I/O error as `erro_de_io` makes it (the report may stand in the file when only the
// cap's rewrite failed); a pending file that is a link, a FIFO or a device is such an error.
//
// Called on the reporting thread. When this thread already holds one of the queue's locks (a panic inside
// the queue's own file work), the report is given up with EDEADLK instead of waiting for itself.
Resultado<Relato> registrar(FilaDeRelatos& fila, Relato relato);

// Pieces of `registrar`, for its callers and tests.

// "<os> <architecture>" of this build: "linux x86_64".
std::string_view sistema_do_build();

// The class of a backend report from its location ("libs/relato/src/fila.cpp:12" gives "relato::fila").
std::string classe_de_local(std::string_view local);

}  // namespace cvl::relato
