// A conversation with an assistant as a list of turns, folded from the question and the run's events.
import type { TFunction } from 'i18next';
import type { Column, DatabaseRef, EventoDoAssistente, SituacaoDoAssistente } from '../../../repository/contrato';
import { columnTypeRule } from '../../../repository/contrato';
import { chaveNoAparelho } from '../../../repository/Repository';
import { eObjeto, lerJson } from './json';

export type Turno =
  | { kind: 'pergunta'; id: string; texto: string }
  | {
      kind: 'ferramenta';
      id: string;
      nome: string;
      banco: string | null;
      sql: string | null;
      escrita: boolean;
      resumo: string;
      // The database that banco named when the call was reported: the first visible one with that
      // package and path, as the server resolves it. Absent when none was visible.
      ref?: DatabaseRef;
    }
  | { kind: 'resposta'; id: string; texto: string }
  | { kind: 'falha'; id: string; mensagem: string }
  // An undo of the assistant's writes that was done, with the name of the database restored.
  | { kind: 'restaurado'; id: string; nome: string };

// The visible database that a tool call's banco text names, if any.
export type Resolver = (banco: string) => DatabaseRef | undefined;

// One counter for the whole page, so ids stay unique across every assistant's conversation.
let contador = 0;

export function novoId(prefixo: string): string {
  const id = `${prefixo}-${contador}`;
  contador += 1;
  return id;
}

export function comPergunta(turnos: readonly Turno[], texto: string): Turno[] {
  return [...turnos, { kind: 'pergunta', id: novoId('p'), texto }];
}

export function comRestauracao(turnos: readonly Turno[], nome: string): Turno[] {
  return [...turnos, { kind: 'restaurado', id: novoId('d'), nome }];
}

export function aplicar(turnos: readonly Turno[], evento: EventoDoAssistente, resolver?: Resolver): Turno[] {
  switch (evento.kind) {
    case 'ferramenta': {
      const ref = evento.banco ? resolver?.(evento.banco) : undefined;
      return [
        ...turnos,
        {
          kind: 'ferramenta',
          id: evento.id,
          nome: evento.nome,
          banco: evento.banco,
          sql: evento.sql,
          escrita: evento.escrita,
          resumo: '',
          ...(ref ? { ref } : {}),
        },
      ];
    }
    case 'retorno':
      return turnos.map((turno) =>
        turno.kind === 'ferramenta' && turno.id === evento.id ? { ...turno, resumo: evento.resumo } : turno,
      );
    case 'final':
      return [...turnos, { kind: 'resposta', id: novoId('r'), texto: evento.texto }];
    case 'falha':
      return [...turnos, { kind: 'falha', id: novoId('f'), mensagem: evento.mensagem }];
  }
}

export interface BancoEscrito {
  chave: string;
  banco: string;
  ref: DatabaseRef;
}

// The result text of a tool call that the server refused: "cvl:" and the error's key.
const PREFIXO_DE_RECUSA = 'cvl:error.';

// The databases the assistant wrote to, each once, in the order of its first write; a database is
// one of one device (two devices may hold the same package and path), so a write whose database
// was not known stands for none. A write the server refused changed nothing and kept no copy to
// restore, so it stands for none either; one whose result has not come may have written.
export function bancosEscritos(turnos: readonly Turno[]): BancoEscrito[] {
  const vistos: BancoEscrito[] = [];
  for (const turno of turnos) {
    if (turno.kind !== 'ferramenta' || !turno.escrita || !turno.banco || !turno.ref) continue;
    if (turno.resumo.startsWith(PREFIXO_DE_RECUSA)) continue;
    const chave = chaveNoAparelho(turno.ref);
    if (!vistos.some((v) => v.chave === chave)) vistos.push({ chave, banco: turno.banco, ref: turno.ref });
  }
  return vistos;
}

// The database of each answer: that of the tool calls of its question when they named exactly
// one, else none. Keyed by the answer turn's id.
export function bancosDasRespostas(turnos: readonly Turno[]): ReadonlyMap<string, DatabaseRef> {
  const mapa = new Map<string, DatabaseRef>();
  let chamados = new Map<string, DatabaseRef | undefined>();
  for (const turno of turnos) {
    if (turno.kind === 'pergunta') chamados = new Map();
    else if (turno.kind === 'ferramenta' && turno.banco) {
      chamados.set(turno.ref ? chaveNoAparelho(turno.ref) : `?${turno.banco}`, turno.ref);
    } else if (turno.kind === 'resposta' && chamados.size === 1) {
      const [ref] = chamados.values();
      if (ref) mapa.set(turno.id, ref);
    }
  }
  return mapa;
}

export function estadoDaConta(t: TFunction, assistente: SituacaoDoAssistente): string {
  if (!assistente.instalado) return '';
  const { vinculo } = assistente;
  switch (vinculo.estado) {
    case 'vinculada':
      return vinculo.identificacao === null
        ? t('assistant.linkedUnknown')
        : t('assistant.linked', { account: vinculo.identificacao });
    case 'ausente':
      return t('assistant.needsAccount');
    case 'desconhecido':
      return t('assistant.unknownLink');
  }
}

export interface PaginaDoResumo {
  columns: Column[];
  rows: unknown[][];
  total: number;
}

// A tool result that is a page of rows, read leniently: anything else is shown as its text.
export function tabelaDoResumo(texto: string): PaginaDoResumo | null {
  const bruto = lerJson(texto);
  if (!eObjeto(bruto) || !Array.isArray(bruto.columns) || !Array.isArray(bruto.rows)) return null;
  const columns: Column[] = [];
  for (const coluna of bruto.columns as unknown[]) {
    if (!eObjeto(coluna) || typeof coluna.name !== 'string' || coluna.name === '') return null;
    const tipo = columnTypeRule.safeParse(coluna.type);
    columns.push({
      name: coluna.name,
      type: tipo.success ? tipo.data : 'UNKNOWN',
      primaryKey: coluna.primaryKey === true,
    });
  }
  const rows: unknown[][] = [];
  for (const linha of bruto.rows as unknown[]) {
    if (!Array.isArray(linha)) return null;
    rows.push(linha);
  }
  return { columns, rows, total: typeof bruto.total === 'number' ? bruto.total : rows.length };
}

export function colunasDeTexto(nomes: readonly string[]): Column[] {
  return nomes.map((name) => ({ name, type: 'TEXT', primaryKey: false }));
}

// Whether a scroll box is close enough to its bottom to keep following new turns.
export function pertoDoFim(caixa: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return caixa.scrollHeight - caixa.scrollTop - caixa.clientHeight <= 80;
}
