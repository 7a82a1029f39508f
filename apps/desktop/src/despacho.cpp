// The command table: each command's frame (state, arguments in order, body) and the dispatch by name.
#include "cvl/desktop/despacho.hpp"

#include <array>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include "assistentes.hpp"
#include "comandos.hpp"
#include "comandos_de_atualizacao.hpp"
#include "comandos_do_agente.hpp"
#include "cvl/mcp/servidor.hpp"
#include "cvl/shell/dialogo.hpp"
#include "cvl/shell/runtime.hpp"
#include "escolha.hpp"
#include "estado.hpp"
#include "quadro.hpp"
#include "relatos.hpp"
#include "retratos.hpp"

namespace cvl::desktop {
namespace {

// Each command's frame: state first, then the arguments in table order, then the body and the answer.

Resultado<Json> varrer_com_progresso(Estado& estado, const std::string& aparelho,
                                     const std::shared_ptr<shell::Canal>& progresso) {
  // A message that cannot be delivered is dropped; the scan goes on.
  return varrer_aparelho(estado, aparelho, [&](const device::EtapaDeVarredura& etapa) {
    progresso->enviar(texto_json(json_de(etapa)));
  });
}

Resultado<Json> desfazer_escritas_do_agente(Estado& estado, const DatabaseRef& ref) {
  CVL_TRY(restaurar_retrato(*estado.provedor, *estado.cache_de_snapshot, *estado.retratos, ref));
  return Json(nullptr);
}

const Obrigatorio kReferencia{"referencia", ler_database_ref};
const Obrigatorio kTabela{"tabela", ler_texto};
const Obrigatorio kOffset{"offset", ler_u64};
const Obrigatorio kLimit{"limit", ler_u64};
const Obrigatorio kRelato{"relato", relato::relato_de_json};

void cmd_listar_aparelhos(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", listar_aparelhos);
}

void cmd_varrer_aparelho(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", varrer_com_progresso, Obrigatorio{"deviceId", ler_texto},
                 CanalArg{"progresso"});
}

void cmd_abrir_banco(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", abrir_banco, kReferencia);
}

void cmd_abrir_arquivo(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", abrir_arquivo, Obrigatorio{"caminho", ler_texto});
}

void cmd_consultar_tabela(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", consultar_tabela, kReferencia, kTabela, kOffset, kLimit,
                 Opcional{"orderBy", ler_ordem_bruta});
}

void cmd_executar_consulta(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", executar_consulta, kReferencia, Obrigatorio{"sql", ler_texto}, kOffset,
                 kLimit);
}

void cmd_escrever_celula(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", escrever_celula, kReferencia, kTabela, Obrigatorio{"rowId", ler_i64},
                 Obrigatorio{"coluna", ler_texto}, Obrigatorio{"valor", ler_celula},
                 SeHouver{"valorAnterior", ler_celula});
}

// Commands served by parts of the program that are not in this build yet. Those whose state is not
// registered answer the frame's missing-state text; the others read their state and arguments and answer
// that they are not available.

void indisponivel(Quadro& q) {
  q.responder_texto(fmt::format("command `{}` is not available in this build", q.nome()));
}

// Reads the state and the arguments as the finished command will, then answers that it is not available.
template <typename... Specs>
void servir_indisponivel(shell::Invocacao& inv, const Specs&... specs) {
  Quadro q(inv);
  if (q.estado<Estado>("estado") && q.ler_argumentos(specs...)) indisponivel(q);
}

void cmd_escolher_arquivo(shell::Invocacao& inv) {
  // The window registers its dialog service; without a window (the harness) there is none.
  auto dialogo = inv.estados().buscar<shell::DialogoDeArquivo>();
  Quadro q(inv);
  if (!dialogo) {
    indisponivel(q);
    return;
  }
  q.responder(escolher_arquivo(*dialogo));
}

void cmd_desfazer_escritas_do_agente(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", desfazer_escritas_do_agente, kReferencia);
}

// The pending update, then the updater service that the shell registers beside it.
template <typename Corpo>
void servir_atualizacao(shell::Invocacao& inv, Corpo corpo) {
  Quadro q(inv);
  auto pendente = q.estado<AtualizacaoPendente>("pendente");
  if (!pendente) return;
  auto servico = q.estado<atualizacao::ServicoDeAtualizacao>("atualizador");
  if (!servico) return;
  q.responder(corpo(*pendente, *servico));
}

void cmd_procurar_atualizacao(shell::Invocacao& inv) {
  servir_atualizacao(inv, procurar_atualizacao);
}
void cmd_instalar_atualizacao(shell::Invocacao& inv) {
  servir_atualizacao(inv, instalar_atualizacao);
}

void cmd_perguntar(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto ligacao = q.estado<mcp::Ligacao>("ligacao");
  if (!ligacao) return;
  auto args =
      q.ler_argumentos(Obrigatorio{"id", ler_texto}, Obrigatorio{"pergunta", ler_texto}, CanalArg{"eventos"});
  if (!args) return;
  q.responder(std::apply([&](auto&... a) { return perguntar(*estado, *ligacao, a...); }, *args));
}

void cmd_cancelar_pergunta(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", cancelar_pergunta, Obrigatorio{"id", ler_texto});
}
void cmd_conectar_assistente(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", conectar_assistente, Obrigatorio{"id", ler_texto});
}
void cmd_listar_assistentes(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", listar_assistentes);
}

void cmd_atualizar_bancos_visiveis(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", atualizar_bancos_visiveis, Obrigatorio{"bancos", ler_lista_de_refs});
}

void cmd_atualizar_contexto(shell::Invocacao& inv) {
  servir<Estado>(inv, "estado", atualizar_contexto, Opcional{"banco", ler_database_ref},
                 Opcional{"tabela", ler_texto}, Opcional{"sqlEmFoco", ler_texto});
}

void cmd_configuracao_mcp(shell::Invocacao& inv) {
  servir<mcp::Ligacao>(inv, "ligacao", configuracao_mcp);
}

void cmd_registrar_erro(shell::Invocacao& inv) {
  servir<relato::FilaDeRelatos>(inv, "fila", registrar_erro, kRelato);
}

constexpr std::array<Comando, 19> kComandos = {{
    {"perguntar", cmd_perguntar},
    {"abrir_banco", cmd_abrir_banco},
    {"abrir_arquivo", cmd_abrir_arquivo},
    {"registrar_erro", cmd_registrar_erro},
    {"varrer_aparelho", cmd_varrer_aparelho},
    {"escrever_celula", cmd_escrever_celula},
    {"listar_aparelhos", cmd_listar_aparelhos},
    {"escolher_arquivo", cmd_escolher_arquivo},
    {"consultar_tabela", cmd_consultar_tabela},
    {"configuracao_mcp", cmd_configuracao_mcp},
    {"executar_consulta", cmd_executar_consulta},
    {"cancelar_pergunta", cmd_cancelar_pergunta},
    {"listar_assistentes", cmd_listar_assistentes},
    {"atualizar_contexto", cmd_atualizar_contexto},
    {"conectar_assistente", cmd_conectar_assistente},
    {"procurar_atualizacao", cmd_procurar_atualizacao},
    {"instalar_atualizacao", cmd_instalar_atualizacao},
    {"atualizar_bancos_visiveis", cmd_atualizar_bancos_visiveis},
    {"desfazer_escritas_do_agente", cmd_desfazer_escritas_do_agente},
}};

constexpr bool agrupada_por_tamanho() {
  for (std::size_t i = 1; i < kComandos.size(); ++i) {
    if (kComandos[i - 1].nome.size() > kComandos[i].nome.size()) return false;
  }
  return true;
}
static_assert(agrupada_por_tamanho(), "achar_comando reads the table as groups of one name length");

constexpr std::size_t kMenor = kComandos.front().nome.size();
constexpr std::size_t kMaior = kComandos.back().nome.size();

}  // namespace

const Comando* achar_comando(std::string_view nome) {
  if (nome.size() < kMenor || nome.size() > kMaior) return nullptr;
  for (const Comando& comando : kComandos) {
    if (comando.nome.size() > nome.size()) break;
    if (comando.nome.size() == nome.size() && comando.nome == nome) return &comando;
  }
  return nullptr;
}

namespace {

// Answers a call that the shared runtime could not start with the error record of why.
void responder_recusa(shell::Invocacao& inv, const Erro& erro) {
  Quadro(inv).responder(std::unexpected(erro));
}

// Reads the report's state and argument as `registrar_erro` does and answers the same, without storing it.
void cmd_registrar_erro_sem_guardar(shell::Invocacao& inv) {
  const auto sem_guardar = [](relato::FilaDeRelatos&, const relato::Relato&) -> Resultado<Json> {
    return Json(nullptr);
  };
  servir<relato::FilaDeRelatos>(inv, "fila", sem_guardar, kRelato);
}

// The window's reports, waiting for the one worker that stores them in arrival order.
class EsperaDeRelatos {
 public:
  void entrar(shell::Invocacao invocacao) {
    std::optional<shell::Invocacao> empurrada;
    bool iniciar = false;
    {
      std::lock_guard lock(mutex_);
      if (espera_.size() >= kRelatosEmEspera) {
        empurrada.emplace(std::move(espera_.front()));
        espera_.pop_front();
      }
      espera_.push_back(std::move(invocacao));
      iniciar = !servindo_;
      servindo_ = true;
    }
    // Stored, it would only push out of the queue's file a report that waits behind it.
    if (empurrada) shell::executar_comando(*empurrada, cmd_registrar_erro_sem_guardar);
    if (iniciar) iniciar_trabalhador();
  }

 private:
  void iniciar_trabalhador() {
    if (runtime_.lancar([this] { servir(); })) return;
    // No thread to be had: the reports waiting are lost, and each is answered as a report that could not be
    // stored is, so none is left without an answer.
    std::deque<shell::Invocacao> sem_trabalhador;
    {
      std::lock_guard lock(mutex_);
      sem_trabalhador.swap(espera_);
      servindo_ = false;
    }
    for (auto& inv : sem_trabalhador)
      shell::executar_comando(inv, cmd_registrar_erro_sem_guardar);
  }

  void servir() {
    for (;;) {
      std::optional<shell::Invocacao> proxima;
      {
        std::lock_guard lock(mutex_);
        if (espera_.empty()) {
          servindo_ = false;
          return;
        }
        proxima.emplace(std::move(espera_.front()));
        espera_.pop_front();
      }
      shell::executar_comando(*proxima, cmd_registrar_erro);
    }
  }

  std::mutex mutex_;
  std::deque<shell::Invocacao> espera_;  // guarded by mutex_
  bool servindo_ = false;                // a worker is on its way or serving; guarded by mutex_
  // At most one job at a time is handed in: the one that serves, or the next while the last one returns.
  shell::Runtime runtime_{
      shell::Runtime::Opcoes{.minimo = 0, .ocioso = std::chrono::seconds(30), .maximo = 1, .fila_maxima = 1}};
};

EsperaDeRelatos& espera_de_relatos() {
  // Never destroyed: the program ends with `_exit` while its worker may still run.
  static EsperaDeRelatos* espera = new EsperaDeRelatos();
  return *espera;
}

}  // namespace

bool despachar_comando(shell::Invocacao invocacao) {
  const Comando* comando = achar_comando(invocacao.nome());
  if (comando == nullptr) return false;
  if (comando->corpo == cmd_registrar_erro) {
    espera_de_relatos().entrar(std::move(invocacao));
  } else {
    shell::lancar_comando(shell::runtime_compartilhado(), std::move(invocacao), comando->corpo,
                          responder_recusa);
  }
  return true;
}

}  // namespace cvl::desktop
