// Table and column names suggested while the user writes SQL.
import type { Table } from '../../../repository/contrato';

export type Sugestao = { kind: 'table'; name: string } | { kind: 'column'; name: string; table: string };

const IDENTIFICADOR = /[A-Za-z0-9_$]/;
// A table named after from, join, update or into, optionally opened by a quote, a backtick or a bracket.
const CITACAO = /\b(?:from|join|update|into)\s+["'`[]?([A-Za-z_][A-Za-z0-9_$]*)/gi;
const POSICAO_DE_TABELA = /\b(?:from|join|update|into)\s+["'`[]?[A-Za-z0-9_$]*$/i;

export function prefixoEm(texto: string, cursor: number): { text: string; start: number; end: number } {
  const posicao = Math.min(Math.max(cursor, 0), texto.length);
  let start = posicao;
  while (start > 0 && IDENTIFICADOR.test(texto[start - 1]!)) start -= 1;
  let end = posicao;
  while (end < texto.length && IDENTIFICADOR.test(texto[end]!)) end += 1;
  return { text: texto.slice(start, posicao), start, end };
}

export function tabelasCitadas(tables: readonly Table[], texto: string): Table[] {
  const citadas: Table[] = [];
  for (const citacao of texto.matchAll(CITACAO)) {
    const nome = citacao[1]!.toLowerCase();
    const tabela = tables.find((t) => t.name.toLowerCase() === nome);
    if (tabela && !citadas.includes(tabela)) citadas.push(tabela);
  }
  return citadas;
}

export function sugerir(tables: readonly Table[], texto: string, cursor: number): Sugestao[] {
  const prefixo = prefixoEm(texto, cursor);
  if (prefixo.text === '') return [];
  const agulha = prefixo.text.toLowerCase();
  const casa = (nome: string) => nome.toLowerCase().startsWith(agulha);
  const tabelas: Sugestao[] = tables.filter((t) => casa(t.name)).map((t) => ({ kind: 'table', name: t.name }));
  const colunas: Sugestao[] = tabelasCitadas(tables, texto).flatMap((t) =>
    t.columns.filter((c) => casa(c.name)).map((c): Sugestao => ({ kind: 'column', name: c.name, table: t.name })),
  );
  // After from, join, update or into a table name is due, so the tables come first.
  return POSICAO_DE_TABELA.test(texto.slice(0, prefixo.start)) ? [...tabelas, ...colunas] : [...colunas, ...tabelas];
}

export function completar(texto: string, cursor: number, sugestao: Sugestao): { text: string; cursor: number } {
  const { start, end } = prefixoEm(texto, cursor);
  return { text: texto.slice(0, start) + sugestao.name + texto.slice(end), cursor: start + sugestao.name.length };
}
