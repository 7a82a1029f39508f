// One question's run: the arguments from the template, the private configuration, the child and its end.
#include "cvl/ai/execucao.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "cvl/ai/especialista.hpp"
#include "cvl/ai/eventos.hpp"
#include "cvl/ai/executor.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/ferramentas.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::ai {
namespace {

// How long the run holds the child's lock at a time while it waits.
constexpr std::chrono::milliseconds kFatiaDeEspera{100};

Erro falha(std::string mensagem, std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::assistant_failed, onde).com_detalhe("message", std::move(mensagem));
}

// The client configuration file: made by mkstemp (mode 0600, a fresh name, never an existing file), held
// open for the run and removed on every way out.
class ArquivoDeConfiguracao {
 public:
  static Resultado<ArquivoDeConfiguracao> criar(std::string_view conteudo) {
    std::string modelo = (pasta_temporaria() / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(falha(texto_de_erro_do_sistema(errno)));
    ArquivoDeConfiguracao arquivo(fd, std::move(modelo));
    if (const std::error_code e = escrever_tudo(arquivo.fd_.fd(), conteudo)) {
      return std::unexpected(falha(texto_de_erro_do_sistema(e)));
    }
    return arquivo;
  }

  ArquivoDeConfiguracao(ArquivoDeConfiguracao&& outro) noexcept
      : fd_(std::move(outro.fd_)), caminho_(std::exchange(outro.caminho_, std::string())) {}
  ArquivoDeConfiguracao& operator=(ArquivoDeConfiguracao&&) = delete;
  ~ArquivoDeConfiguracao() {
    if (!caminho_.empty()) ::unlink(caminho_.c_str());
  }

  const std::string& caminho() const { return caminho_; }

 private:
  ArquivoDeConfiguracao(int fd, std::string caminho) : fd_(fd), caminho_(std::move(caminho)) {}
  Descritor fd_;
  std::string caminho_;
};

// Folder `pasta`, created 0700 when missing, is a private folder of ours.
bool pasta_segura(const std::filesystem::path& pasta) {
  return !exigir_pasta_privada(pasta);
}

// How much of the child's stderr is kept for the message: the last part, where the error usually is.
constexpr std::size_t kErrosGuardados = std::size_t{64} * 1024;

// How long the run still waits, once the child has ended, for the rest of its tree to close the pipes.
constexpr std::chrono::milliseconds kGraca{1500};

// What the watcher of a run shares with it: the last part of the child's stderr and whether the pipes
// have closed.
class Vigia {
 public:
  void guardar(const char* bytes, std::size_t n) {
    std::lock_guard trava(mutex_);
    erros_.append(bytes, n);
    if (erros_.size() > 2 * kErrosGuardados) erros_.erase(0, erros_.size() - kErrosGuardados);
  }
  void erros_fechados() {
    std::lock_guard trava(mutex_);
    erros_fechados_ = true;
    mudou_.notify_all();
  }
  void saida_fechada() { saida_fechada_ = true; }
  bool saida_esta_fechada() const { return saida_fechada_; }

  // The stderr read so far, once it closed or `espera` has passed (a grandchild may keep it open).
  std::string erros(std::chrono::milliseconds espera) {
    std::unique_lock trava(mutex_);
    mudou_.wait_for(trava, espera, [this] { return erros_fechados_; });
    return cauda_utf8(erros_, kErrosGuardados);
  }

 private:
  std::mutex mutex_;
  std::condition_variable mudou_;
  std::string erros_;
  bool erros_fechados_ = false;
  std::atomic<bool> saida_fechada_{false};
};

// The watcher of a run, on a thread of its own: reads the child's stderr, and once the child has ended gives
// the pipes `kGraca` to close before it ends whatever of the tree still holds them, so that a grandchild
// cannot keep the run from answering. The thread owns the descriptor.
std::shared_ptr<Vigia> vigiar(int fd, std::shared_ptr<Execucao> execucao) {
  auto vigia = std::make_shared<Vigia>();
  if (fd < 0) vigia->erros_fechados();
  try {
    std::thread([fd, execucao = std::move(execucao), vigia]() mutable {
      int aberto = fd;
      std::optional<std::chrono::steady_clock::time_point> fim_do_filho;
      bool encerrada = false;
      char bloco[8192];
      while (true) {
        if (aberto >= 0) {
          pollfd p{aberto, POLLIN, 0};
          const int prontos = ::poll(&p, 1, 100);
          if (prontos > 0) {
            const ssize_t n = ::read(aberto, bloco, sizeof bloco);
            if (n > 0) {
              vigia->guardar(bloco, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
              ::close(std::exchange(aberto, -1));
              vigia->erros_fechados();
            }
          }
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (aberto < 0 && vigia->saida_esta_fechada()) break;
        if (!fim_do_filho && execucao->terminou()) fim_do_filho = std::chrono::steady_clock::now();
        if (!encerrada && fim_do_filho && std::chrono::steady_clock::now() - *fim_do_filho >= kGraca) {
          execucao->encerrar_arvore();
          encerrada = true;
        }
        // What held the pipes is gone; only a process outside our reach could hold stdout now.
        if (encerrada && aberto < 0) break;
      }
      if (aberto >= 0) ::close(aberto);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    panico(std::string("vigia do assistente: ") + e.what());
  }
  return vigia;
}

Erro linha_longa_demais(std::source_location onde = std::source_location::current()) {
  return falha(fmt::format("uma linha da saida do assistente passou de {} MiB", kLinhaMaxima >> 20), onde);
}

// The output of the run: the answer of a "texto" program (all its lines), or the last final text of a
// "fluxo-json" one, whose events are sent as their lines come.
Resultado<std::string> ler_saida(int fd, Formato formato, shell::Canal& eventos) {
  LeitorDeLinhas leitor(fd);
  std::string resposta;
  std::vector<std::string> linhas_lidas;
  while (auto linha = leitor.proxima()) {
    if (formato == Formato::texto) {
      linhas_lidas.push_back(std::move(*linha));
      continue;
    }
    auto evento = evento_da_linha(*linha);
    if (!evento) continue;
    if (const auto* final = std::get_if<EventoFinal>(&*evento)) resposta = final->texto;
    enviar_evento(eventos, *evento);
  }
  if (leitor.longa_demais()) return std::unexpected(linha_longa_demais());
  if (formato == Formato::texto) {
    std::string juntas;
    for (std::size_t i = 0; i < linhas_lidas.size(); ++i) {
      if (i > 0) juntas += '\n';
      juntas += linhas_lidas[i];
    }
    resposta = limpar_escapes(juntas);
  }
  return resposta;
}

ino_t inode_de(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

Execucao::Execucao() : filho_("processo", Filho{}) {}

Resultado<Execucao::Pipes> Execucao::iniciar(const std::string& programa,
                                             const std::vector<std::string>& args,
                                             const OpcoesDeInicio& opcoes) {
  if (filho_.envenenada()) return std::unexpected(falha("processo"));
  auto filho = filho_.travar_mesmo_envenenada();
  if (filho->cancelada) return std::unexpected(falha(""));
  // Orphans of the run's tree must come to us, or a grandchild that leaves it could never be found.
  (void)tornar_subreaper();
  auto processo = Processo::iniciar(programa, args, opcoes);
  if (!processo) return std::unexpected(falha(fmt::format("{}: {}", programa, processo.error().texto())));
  Pipes pipes{.saida = processo->tomar_fd_da_saida(), .erros = processo->tomar_fd_dos_erros()};
  // Unreaped, the child is there to be read at least as a zombie.
  filho->raiz = membro(processo->pid()).value_or(Membro{processo->pid(), 0});
  for (int fd : {pipes.saida, pipes.erros}) {
    if (const ino_t inode = inode_de(fd)) filho->pipes.push_back(inode);
  }
  filho->processo = std::move(*processo);
  return pipes;
}

void Execucao::cancelar() {
  if (filho_.envenenada()) return;
  {
    auto filho = filho_.travar_mesmo_envenenada();
    filho->cancelada = true;
    if (filho->processo && !filho->processo->encerrado()) {
      // Seen before the child goes: its orphans are known by it then.
      for (const auto& m : membros_da_arvore(filho->raiz, filho->conhecidos, filho->pipes))
        filho->conhecidos.push_back(m);
      auto termino = filho->processo->terminar();
      if (termino) filho->termino = *termino;
    }
  }
  encerrar_arvore();
}

bool Execucao::cancelada() {
  if (filho_.envenenada()) return true;
  return filho_.travar_mesmo_envenenada()->cancelada;
}

void Execucao::encerrar_arvore() {
  if (filho_.envenenada()) return;
  Membro raiz;
  std::vector<ino_t> pipes;
  std::vector<Membro> conhecidos;
  {
    auto filho = filho_.travar_mesmo_envenenada();
    if (filho->raiz.pid <= 0) return;
    raiz = filho->raiz;
    pipes = filho->pipes;
    conhecidos = filho->conhecidos;
  }
  cvl::encerrar_arvore(raiz, conhecidos, pipes);
  auto filho = filho_.travar_mesmo_envenenada();
  for (const auto& m : conhecidos) {
    if (std::find(filho->conhecidos.begin(), filho->conhecidos.end(), m) == filho->conhecidos.end())
      filho->conhecidos.push_back(m);
  }
}

bool Execucao::terminou() {
  if (filho_.envenenada()) return true;
  auto filho = filho_.travar_mesmo_envenenada();
  if (filho->termino) return true;
  if (!filho->processo) return false;
  if (filho->processo->encerrado()) return true;
  auto r = filho->processo->esperar_por(std::chrono::milliseconds(0));
  if (!r) return true;
  if (*r) filho->termino = **r;
  return r->has_value();
}

Resultado<Termino> Execucao::esperar() {
  while (true) {
    if (filho_.envenenada()) return std::unexpected(falha("processo"));
    auto filho = filho_.travar_mesmo_envenenada();
    if (filho->termino) return *filho->termino;
    if (!filho->processo || filho->processo->encerrado()) {
      return std::unexpected(falha(texto_de_erro_do_sistema(ECHILD)));
    }
    auto r = filho->processo->esperar_por(kFatiaDeEspera);
    if (!r) return std::unexpected(falha(r.error().texto()));
    if (*r) {
      filho->termino = **r;
      return **r;
    }
  }
}

std::shared_ptr<Execucao> remover_execucao(MapaDeExecucoes& mapa, std::string_view id) {
  auto it = mapa.find(id);
  if (it == mapa.end()) return nullptr;
  auto execucao = std::move(it->second);
  mapa.erase(it);
  return execucao;
}

std::string lista_de_ferramentas() {
  std::string lista;
  for (const auto& ferramenta : kFerramentas) {
    if (!lista.empty()) lista += ' ';
    lista += kPrefixoDasFerramentas;
    lista += ferramenta.nome;
  }
  return lista;
}

std::string prompt_da_pergunta(ModoDeInstrucao modo, std::string_view pergunta) {
  if (modo == ModoDeInstrucao::por_flag) return std::string(pergunta);
  return prompt_do_especialista() + "\n\n---\n\n" + std::string(pergunta);
}

std::vector<std::string> montar_argumentos(const std::vector<std::string>& modelo,
                                           const Substituicoes& valores) {
  std::vector<std::string> args;
  args.reserve(modelo.size());
  for (std::size_t i = 0; i < modelo.size(); ++i) {
    const std::string& elemento = modelo[i];
    if (elemento == "{prompt}") {
      const bool apos_opcao = i > 0 && modelo[i - 1].starts_with('-') && modelo[i - 1] != "--";
      if (apos_opcao && valores.prompt.starts_with('-')) {
        args.push_back(" " + valores.prompt);
      } else {
        args.push_back(valores.prompt);
      }
    } else if (elemento == "{mcp}") {
      args.push_back(valores.mcp);
    } else if (elemento == "{ferramentas}") {
      args.push_back(valores.ferramentas);
    } else if (elemento == "{especialista}") {
      args.push_back(prompt_do_especialista());
    } else {
      args.push_back(elemento);
    }
  }
  return args;
}

Resultado<std::filesystem::path> pasta_dos_assistentes() {
  const auto comum = pasta_temporaria() / "corvalen-assistentes";
  if (pasta_segura(comum)) return comum;
  auto privada = pasta_temporaria_privada();
  if (privada) {
    const auto pasta = *privada / "corvalen-assistentes";
    if (pasta_segura(pasta)) return pasta;
  }
  return std::unexpected(
      falha(fmt::format("a pasta de trabalho dos assistentes nao e segura: {} pertence a outro usuario ou "
                        "outros podem ler ou escrever nela",
                        comum.string())));
}

Resultado<std::string> executar_pergunta(Execucoes& execucoes, const Assistente& entrada,
                                         std::string_view configuracao, std::string_view pergunta,
                                         shell::Canal& eventos) {
  // An argument ends at its first NUL: the child would get a question cut short without a word.
  if (pergunta.find('\0') != std::string_view::npos) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument)
                               .com_detalhe("message", "a pergunta contem um caractere NUL"));
  }
  const auto programa = CVL_TRY(programa_do_assistente(entrada.comando));
  auto arquivo = CVL_TRY(ArquivoDeConfiguracao::criar(configuracao));
  const auto args =
      montar_argumentos(entrada.args, Substituicoes{.prompt = prompt_da_pergunta(entrada.instrucao, pergunta),
                                                    .mcp = arquivo.caminho(),
                                                    .ferramentas = lista_de_ferramentas()});
  const auto pasta = CVL_TRY(pasta_dos_assistentes());

  // Stored before the child starts, so that a cancel from now on reaches it.
  auto execucao = std::make_shared<Execucao>();
  (*execucoes.travar())[std::string(entrada.id)] = execucao;

  auto corpo = [&]() -> Resultado<std::string> {
    const auto pipes = CVL_TRY(execucao->iniciar(programa, args, OpcoesDeInicio{.pasta = pasta.string()}));
    const Descritor saida(pipes.saida);
    const int fd_dos_erros = pipes.erros;
    if (saida.fd() < 0) {
      if (fd_dos_erros >= 0) ::close(fd_dos_erros);
      return std::unexpected(falha("processo sem stdout"));
    }
    const auto vigia = vigiar(fd_dos_erros, execucao);
    auto resposta = ler_saida(saida.fd(), entrada.formato, eventos);
    vigia->saida_fechada();
    if (!resposta) {
      // Nobody reads the child any more: it must not go on writing into a full pipe.
      execucao->cancelar();
      return std::unexpected(resposta.error());
    }
    const auto termino = CVL_TRY(execucao->esperar());
    if (!termino.sucesso() || execucao->cancelada()) {
      return std::unexpected(falha(limpar_escapes(aparar(vigia->erros(kGraca)))));
    }
    if (entrada.formato == Formato::texto) enviar_evento(eventos, EventoFinal{*resposta});
    return *resposta;
  };
  auto resultado = corpo();
  // The run's processes end with it; orphans of earlier runs that have ended are reaped.
  execucao->encerrar_arvore();
  recolher_orfaos();

  {
    auto mapa = execucoes.travar();
    auto it = mapa->find(entrada.id);
    // A newer run of the same assistant may have taken the id: its entry stays.
    if (it != mapa->end() && it->second == execucao) mapa->erase(it);
  }
  return resultado;
}

Resultado<std::string> rodar_pergunta(Execucoes& execucoes, std::string_view configuracao,
                                      std::string_view id, std::string_view pergunta, shell::Canal& eventos) {
  const auto entrada = CVL_TRY(achar_assistente(carregar_assistentes(), id));
  return executar_pergunta(execucoes, entrada, configuracao, pergunta, eventos);
}

void cancelar_pergunta(Execucoes& execucoes, std::string_view id) {
  std::shared_ptr<Execucao> execucao = remover_execucao(*execucoes.travar(), id);
  if (execucao) execucao->cancelar();
}

}  // namespace cvl::ai
