// Finding an assistant's program and running its short commands (the account check, the login) to their end.
//
// Plain synchronous functions without state: they read the environment and the file system anew on every
// call and block the calling thread; any number may run at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"

namespace cvl::ai {

// The program file that `nome` names, or none:
// - an absolute name is itself;
// - otherwise the home folder's .local/bin/<nome>, then <nome> in each PATH folder in order (empty and
//   relative PATH entries are skipped: the current folder is never looked in); a relative name with a "/"
//   is never found.
// Only a regular file with execute permission counts, so a folder of the same name hides nothing.
std::optional<std::string> localizar_executavel(std::string_view nome);

// `programa` (a path `localizar_executavel` gave) may be run: the folder that holds it, and the one that
// holds the file its links end at, are owned by root or this user and no group or other may write them (a
// 1777 folder neither), so nobody else can put another program in its place. Otherwise assistant_failed with
// "message" naming the folder.
Resultado<void> exigir_pasta_segura(const std::string& programa);

// The program of an assistant's `comando`, found (`localizar_executavel`; else assistant_failed with
// "assistente" = comando) and safe to run (`exigir_pasta_segura`).
Resultado<std::string> programa_do_assistente(std::string_view comando);

struct SaidaCurta {
  std::string saida;  // stdout, invalid UTF-8 replaced by U+FFFD
  int codigo = 0;     // the exit code; 128 + the signal when a signal ended it
  // The time limit passed: the whole process group was ended, and `saida` is what came before.
  bool esgotado = false;
};

// Runs `programa` with `args` (no shell; stdin from /dev/null; stderr read and thrown away) and waits for
// its end, or at most `limite`, after which its whole process group is ended. A child that cannot be
// started or waited for is assistant_failed with "message" = programa, ": ", the system's text.
Resultado<SaidaCurta> executar_e_esperar(const std::string& programa, const std::vector<std::string>& args,
                                         std::optional<std::chrono::milliseconds> limite = std::nullopt);

}  // namespace cvl::ai
