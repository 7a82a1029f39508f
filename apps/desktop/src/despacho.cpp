#include "despacho.hpp"

#include <array>

#include "comandos.hpp"
#include "estado.hpp"
#include "quadro.hpp"

namespace cvl::desktop {
namespace {

// Each command's frame: state first, then the arguments in table order, then the body and the answer.

void cmd_listar_aparelhos(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  q.responder(listar_aparelhos(*estado));
}

void cmd_varrer_aparelho(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto aparelho = q.argumento("deviceId", ler_texto);
  if (!aparelho) return;
  auto progresso = q.canal("progresso");
  if (!progresso) return;
  // A message that cannot be delivered is dropped; the scan goes on.
  auto enviar_etapa = [&](const device::EtapaDeVarredura& etapa) {
    progresso->enviar(texto_json(json_de(etapa)));
  };
  q.responder(varrer_aparelho(*estado, *aparelho, enviar_etapa));
}

void cmd_abrir_banco(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto ref = q.argumento("referencia", ler_database_ref);
  if (!ref) return;
  q.responder(abrir_banco(*estado, *ref));
}

void cmd_abrir_arquivo(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto caminho = q.argumento("caminho", ler_texto);
  if (!caminho) return;
  q.responder(abrir_arquivo(*estado, *caminho));
}

void cmd_consultar_tabela(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto ref = q.argumento("referencia", ler_database_ref);
  if (!ref) return;
  auto tabela = q.argumento("tabela", ler_texto);
  if (!tabela) return;
  auto offset = q.argumento("offset", ler_u64);
  if (!offset) return;
  auto limit = q.argumento("limit", ler_u64);
  if (!limit) return;
  auto ordem = q.opcional("orderBy", ler_ordem_bruta);
  if (!ordem) return;
  q.responder(consultar_tabela(*estado, *ref, *tabela, *offset, *limit, *ordem));
}

void cmd_executar_consulta(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto ref = q.argumento("referencia", ler_database_ref);
  if (!ref) return;
  auto sql = q.argumento("sql", ler_texto);
  if (!sql) return;
  auto offset = q.argumento("offset", ler_u64);
  if (!offset) return;
  auto limit = q.argumento("limit", ler_u64);
  if (!limit) return;
  q.responder(executar_consulta(*estado, *ref, *sql, *offset, *limit));
}

void cmd_escrever_celula(shell::Invocacao& inv) {
  Quadro q(inv);
  auto estado = q.estado<Estado>("estado");
  if (!estado) return;
  auto ref = q.argumento("referencia", ler_database_ref);
  if (!ref) return;
  auto tabela = q.argumento("tabela", ler_texto);
  if (!tabela) return;
  auto rowid = q.argumento("rowId", ler_i64);
  if (!rowid) return;
  auto coluna = q.argumento("coluna", ler_texto);
  if (!coluna) return;
  auto valor = q.argumento("valor", ler_celula);
  if (!valor) return;
  q.responder(escrever_celula(*estado, *ref, *tabela, *rowid, *coluna, *valor));
}

// Commands served by parts of the program that are not in this build yet. Those whose state is not
// registered answer the frame's missing-state text; the others read their state and arguments and answer
// that they are not available.

void indisponivel(Quadro& q) {
  q.responder_texto(fmt::format("command `{}` is not available in this build", q.nome()));
}

void cmd_escolher_arquivo(shell::Invocacao& inv) {
  Quadro q(inv);
  indisponivel(q);  // needs the window's file dialog
}

void cmd_desfazer_escritas_do_agente(shell::Invocacao& inv) {
  Quadro q(inv);
  if (!q.estado<Estado>("estado")) return;
  if (!q.argumento("referencia", ler_database_ref)) return;
  indisponivel(q);
}

void cmd_procurar_atualizacao(shell::Invocacao& inv) {
  Quadro(inv).estado_ausente("pendente");
}
void cmd_instalar_atualizacao(shell::Invocacao& inv) {
  Quadro(inv).estado_ausente("pendente");
}

void cmd_perguntar(shell::Invocacao& inv) {
  Quadro q(inv);
  if (!q.estado<Estado>("estado")) return;
  q.estado_ausente("ligacao");
}

void cmd_cancelar_pergunta(shell::Invocacao& inv) {
  Quadro q(inv);
  if (!q.estado<Estado>("estado")) return;
  if (!q.argumento("id", ler_texto)) return;
  indisponivel(q);
}

void cmd_conectar_assistente(shell::Invocacao& inv) {
  Quadro q(inv);
  if (!q.estado<Estado>("estado")) return;
  if (!q.argumento("id", ler_texto)) return;
  indisponivel(q);
}

void cmd_listar_assistentes(shell::Invocacao& inv) {
  Quadro q(inv);
  indisponivel(q);
}

void cmd_atualizar_bancos_visiveis(shell::Invocacao& inv) {
  Quadro q(inv);
  if (!q.estado<Estado>("estado")) return;
  if (!q.argumento("bancos", ler_lista_de_refs)) return;
  indisponivel(q);
}

void cmd_atualizar_contexto(shell::Invocacao& inv) {
  Quadro q(inv);
  if (!q.estado<Estado>("estado")) return;
  if (!q.opcional("banco", ler_database_ref)) return;
  if (!q.opcional("tabela", ler_texto)) return;
  if (!q.opcional("sqlEmFoco", ler_texto)) return;
  indisponivel(q);
}

void cmd_configuracao_mcp(shell::Invocacao& inv) {
  Quadro(inv).estado_ausente("ligacao");
}

void cmd_registrar_erro(shell::Invocacao& inv) {
  Quadro(inv).estado_ausente("fila");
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

std::span<const Comando> tabela_de_comandos() {
  return kComandos;
}

const Comando* achar_comando(std::string_view nome) {
  if (nome.size() < kMenor || nome.size() > kMaior) return nullptr;
  for (const Comando& comando : kComandos) {
    if (comando.nome.size() > nome.size()) break;
    if (comando.nome.size() == nome.size() && comando.nome == nome) return &comando;
  }
  return nullptr;
}

bool despachar_comando(shell::Invocacao invocacao) {
  const Comando* comando = achar_comando(invocacao.nome());
  if (comando == nullptr) return false;
  shell::lancar_comando(shell::runtime_compartilhado(), std::move(invocacao), comando->corpo);
  return true;
}

}  // namespace cvl::desktop
