// The native open-file dialog as a service of the shell, for the program's own commands.
//
// `escolher` is blocking and meant for a command task: the window shows the dialog on its main thread while
// the task waits, and the task is released with the user's answer, or with none when the dialog or the
// window goes away. It must never be called on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/erro.hpp"

namespace cvl::shell {

// A filter of the dialog: its name and the file extensions it shows ("*" for every file).
struct FiltroDeArquivo {
  std::string nome;
  std::vector<std::string> extensoes;
};

struct PedidoDeArquivo {
  std::vector<FiltroDeArquivo> filtros;  // in the order the dialog offers them
};

class DialogoDeArquivo {
 public:
  virtual ~DialogoDeArquivo() = default;
  // The user's choice as the dialog gave it (a local path or a file URI), or none when cancelled.
  virtual std::optional<std::string> escolher(const PedidoDeArquivo& pedido) = 0;
};

// The local path that a dialog's choice names: an absolute path as it is, a "file:" URI decoded to its path
// (escapes resolved). Anything else is `invalid_argument` with the conversion's own text as "message".
Resultado<std::string> caminho_da_escolha(std::string_view escolha);

}  // namespace cvl::shell
