// Panics become reports: `relato_de_panico` turns what the process's panic hook learns into a `Relato`, and
// `instalar_gancho_de_panico` puts a hook in place that queues that report and then runs the hook that was
// there before (so the usual panic line still reaches standard error). The hook runs on the panicking thread,
// any thread; it never waits for a queue lock that the same thread holds already (that report is given up).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cvl/core/panico.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato {

// The report of a panic on the current thread: camada "nucleo", metodo "linha <n>", motivo "pânico: " with
// the message and " (thread <name>)" (none for an unnamed thread), codigo "panic", local as given, fatal.
Relato relato_de_panico(const InfoDePanico& info);

// The hook over `fila` that chains to `anterior`.
GanchoDePanico gancho_de_panico(std::shared_ptr<FilaDeRelatos> fila, GanchoDePanico anterior);

// Replaces the process's panic hook with `gancho_de_panico` over `fila` and the hook it replaces.
void instalar_gancho_de_panico(std::shared_ptr<FilaDeRelatos> fila);

// Names the current thread for reports (in full) and for the system (cut to the 15 bytes it keeps).
void nomear_thread(std::string nome);

// The name of the current thread as reports give it: "main" on the main thread, the name given with
// `nomear_thread`, else the system's name when the thread was named apart from the program; empty for an
// unnamed thread.
std::string nome_da_thread();

}  // namespace cvl::relato
