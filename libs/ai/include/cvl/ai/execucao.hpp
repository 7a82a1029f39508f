// One question to a command-line assistant: its arguments built from the catalogue entry's template, a
// private client configuration file for our MCP server, the child started in a private working folder, its
// output streamed as events, its answer; and the cancel that ends the child's whole tree.
//
// `Execucoes` is the map of the runs in progress by assistant id, shared by every command task; it is locked
// only to store, remove or look up an entry. Each `Execucao` guards its child with a lock of its own, which
// the run takes only in short slices while it waits, so a cancel always gets in.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/ai/assistente.hpp"
#include "cvl/core/arvore.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/processo.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/shell/invocacao.hpp"

namespace cvl::ai {

// The shared handle of one run's child. The run and `execucoes` each hold a reference. The run stores the
// handle before it starts the child, so a cancel that comes in between is not lost: the child is then never
// started. The run's tree is every process the child made, whatever session or group it moved to (see
// cvl/core/arvore.hpp): it ends with the run.
class Execucao {
 public:
  Execucao();
  Execucao(const Execucao&) = delete;
  Execucao& operator=(const Execucao&) = delete;

  // The read ends of the started child's stdout and stderr; the caller owns them.
  struct Pipes {
    int saida = -1;
    int erros = -1;
  };

  // Starts the child unless the run was cancelled already (assistant_failed with an empty "message", as a
  // cancelled child's run ends) or it cannot start (assistant_failed, "message" = programa, ": ", the
  // system's text). Called once.
  Resultado<Pipes> iniciar(const std::string& programa, const std::vector<std::string>& args,
                           const OpcoesDeInicio& opcoes);

  // Marks the run cancelled, ends the child's process group (SIGTERM, then SIGKILL after about 2 s) unless
  // the child has been reaped already, then the rest of its tree. Failures are ignored.
  void cancelar();

  bool cancelada();

  // Kills what is left of the child's tree (never the child itself) and reaps what of it came to us.
  void encerrar_arvore();

  // Reaps the child when it has ended; true once it has (also when a cancel reaped it). Never blocks for
  // long.
  bool terminou();

  // Waits for the child's end with no time limit and gives how it ended (also when a cancel reaped it).
  // assistant_failed with "message" "processo" when the child's lock is poisoned, or the system's text.
  Resultado<Termino> esperar();

 private:
  struct Filho {
    std::optional<Processo> processo;  // none until started
    std::optional<Termino> termino;    // set by whoever reaped it
    bool cancelada = false;
    Membro raiz;                     // the child, as started
    std::vector<ino_t> pipes;        // its stdout and stderr
    std::vector<Membro> conhecidos;  // members of its tree seen so far
  };
  Trava<Filho> filho_;
};

using MapaDeExecucoes = std::map<std::string, std::shared_ptr<Execucao>, std::less<>>;
using Execucoes = Trava<MapaDeExecucoes>;

// Takes the entry under `id` out of the map and gives it (null when there was none).
std::shared_ptr<Execucao> remover_execucao(MapaDeExecucoes& mapa, std::string_view id);

// The names of `kFerramentas` (cvl/core/ferramentas.hpp) as an assistant sees them, "mcp__corvalen__<tool>",
// in that order, joined with one space.
std::string lista_de_ferramentas();

// The values that replace the template's placeholders.
struct Substituicoes {
  std::string prompt;
  std::string mcp;
  std::string ferramentas;
};

// The question as "{prompt}" carries it: the system prompt, "\n\n---\n\n" and the question for "no-corpo";
// the question as it is for "por-flag".
std::string prompt_da_pergunta(ModoDeInstrucao modo, std::string_view pergunta);

// The entry's argument template with each element that is exactly a placeholder replaced ("{especialista}"
// by the system prompt); every other element as written. A "{prompt}" value that begins with "-" right after
// an option element (one that begins with "-", other than "--") gets one leading space, so the program does
// not read the question as an option.
std::vector<std::string> montar_argumentos(const std::vector<std::string>& modelo,
                                           const Substituicoes& valores);

// The assistants' working folder: "corvalen-assistentes" in the temporary folder, created 0700 and checked
// to be a real folder owned by us that no group or other may write; else the same name inside the per-user
// private temporary folder. assistant_failed when neither is safe.
Resultado<std::filesystem::path> pasta_dos_assistentes();

// Runs the question `pergunta` on the catalogue entry `entrada` (everything after the catalogue look-up).
Resultado<std::string> executar_pergunta(Execucoes& execucoes, const Assistente& entrada,
                                         std::string_view configuracao, std::string_view pergunta,
                                         shell::Canal& eventos);

// Loads the catalogue and runs the question on the entry `id`: `configuracao` is the client configuration
// text of our MCP server (it holds the token: it goes only into the private file). Events go to `eventos`
// as their lines are read. The answer is the final text; the child's entry in `execucoes` lives from its
// start to the end of the run, and the clean-up removes only this run's own entry.
Resultado<std::string> rodar_pergunta(Execucoes& execucoes, std::string_view configuracao,
                                      std::string_view id, std::string_view pergunta, shell::Canal& eventos);

// Takes the run of `id` out of `execucoes` and ends its child; nothing when there is none.
void cancelar_pergunta(Execucoes& execucoes, std::string_view id);

}  // namespace cvl::ai
