// The backend's commands as the window calls them: each name with the type of its arguments and
// the rule its answer is checked against, and the rule of each channel's messages.
// `BackendRepository` calls only what stands here.
import { z } from 'zod';
import type { Canal } from '../ponte/ponte';
import type { RelatoDaJanela } from '../erros/relato';
import {
  aplicativoVarridoRule,
  deviceRule,
  etapaDeVarreduraRule,
  eventoDoAssistenteRule,
  ofertaDeAtualizacaoRule,
  pageRule,
  situacaoDoAssistenteRule,
  tableRule,
  type Cell,
  type DatabaseRef,
  type OrdemBruta,
} from './contrato';

export interface Comando<Argumentos, Resposta> {
  readonly resposta: z.ZodType<Resposta>;
  // Carries the argument type only; never read.
  readonly argumentos?: Argumentos;
}

function comando<Argumentos>() {
  return <Resposta>(resposta: z.ZodType<Resposta>): Comando<Argumentos, Resposta> => ({ resposta });
}

type SemArgumentos = Record<string, never>;

// Commands that answer nothing of use: whatever they answer is dropped.
const semResposta = z.unknown().transform((): void => undefined);
const tabelas = z.array(tableRule);
// A cancelled dialog answers null (or nothing at all).
const arquivoEscolhido = z
  .string()
  .min(1)
  .nullish()
  .transform((caminho) => caminho ?? null);

interface Paginado {
  referencia: DatabaseRef;
  offset: number;
  limit: number;
}

export const COMANDOS = {
  listar_aparelhos: comando<SemArgumentos>()(z.array(deviceRule)),
  varrer_aparelho: comando<{ deviceId: string; progresso: Canal }>()(z.array(aplicativoVarridoRule)),
  abrir_banco: comando<{ referencia: DatabaseRef }>()(tabelas),
  escolher_arquivo: comando<SemArgumentos>()(arquivoEscolhido),
  abrir_arquivo: comando<{ caminho: string }>()(tabelas),
  consultar_tabela: comando<Paginado & { tabela: string; orderBy: OrdemBruta | null }>()(pageRule),
  executar_consulta: comando<Paginado & { sql: string }>()(pageRule),
  escrever_celula: comando<{
    referencia: DatabaseRef;
    tabela: string;
    rowId: number;
    coluna: string;
    valor: Cell;
    valorAnterior?: Cell;
  }>()(semResposta),
  listar_assistentes: comando<SemArgumentos>()(z.array(situacaoDoAssistenteRule)),
  conectar_assistente: comando<{ id: string }>()(semResposta),
  perguntar: comando<{ id: string; pergunta: string; eventos: Canal }>()(z.string()),
  cancelar_pergunta: comando<{ id: string }>()(semResposta),
  desfazer_escritas_do_agente: comando<{ referencia: DatabaseRef }>()(semResposta),
  atualizar_contexto: comando<{ banco: DatabaseRef | null; tabela: string | null; sqlEmFoco: string | null }>()(
    semResposta,
  ),
  atualizar_bancos_visiveis: comando<{ bancos: DatabaseRef[] }>()(semResposta),
  procurar_atualizacao: comando<SemArgumentos>()(ofertaDeAtualizacaoRule.nullable()),
  instalar_atualizacao: comando<SemArgumentos>()(semResposta),
  registrar_erro: comando<{ relato: RelatoDaJanela }>()(semResposta),
} as const;

export type NomeDoComando = keyof typeof COMANDOS;
export type ArgumentosDe<N extends NomeDoComando> = (typeof COMANDOS)[N] extends Comando<infer A, unknown> ? A : never;
export type RespostaDe<N extends NomeDoComando> = (typeof COMANDOS)[N] extends Comando<unknown, infer R> ? R : never;

// The one-way channels and the rule of their messages; a message that fails it is dropped.
export const CANAIS = {
  progresso: etapaDeVarreduraRule,
  eventos: eventoDoAssistenteRule,
} as const;
