// Deterministic rows for the sample tables, so every reload shows the same data.
import type { Cell, ColumnType, OrdemBruta, Table } from './contrato';
import { TABELA_FIXA } from './amostra';

const PALAVRAS = [
  'loja',
  'produto',
  'cliente',
  'visita',
  'formulario',
  'pergunta',
  'resposta',
  'indicador',
  'relatorio',
  'campo',
  'recurso',
  'justificativa',
  'complemento',
  'pesquisa',
  'execucao',
  'regional',
  'promotor',
  'supervisor',
  'meta',
  'categoria',
];

// 32-bit FNV-1a over the UTF-16 code units of the parts joined by one blank.
export function hashSeed(...parts: Array<string | number>): number {
  const texto = parts.map(String).join(' ');
  let hash = 2166136261;
  for (let i = 0; i < texto.length; i += 1) {
    hash ^= texto.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

export function generatedText(seed: number): string {
  const texto = `${PALAVRAS[seed % 20]} ${PALAVRAS[Math.floor(seed / 20) % 20]}`;
  return texto.charAt(0).toUpperCase() + texto.slice(1);
}

const INICIO = Date.UTC(2025, 0, 1);

export function generatedDatetime(seed: number): string {
  return new Date(INICIO + (seed % 730) * 86_400_000 + (seed % 86_400) * 1000).toISOString();
}

export function generatedValue(type: ColumnType | string, seed: number): Cell {
  switch (type) {
    case 'TEXT':
      return generatedText(seed);
    case 'DATETIME':
      return generatedDatetime(seed);
    case 'REAL':
      return (seed % 100_000) / 100;
    case 'NUMERIC':
      return seed % 5000;
    case 'BLOB':
      return { blobBytes: seed % 20_000 };
    default:
      return seed % 10_000;
  }
}

export function primaryKeyValue(type: ColumnType | string, n: number): Cell {
  if (type === 'TEXT' || type === 'DATETIME') return String(n);
  if (type === 'BLOB') return { blobBytes: n };
  return n;
}

export function generateRows(table: Table): Cell[][] {
  const primeiraComum = table.columns.findIndex((coluna) => !coluna.primaryKey);
  const linhas: Cell[][] = [];
  for (let n = 1; n <= table.rowCount; n += 1) {
    linhas.push(
      table.columns.map((coluna, posicao) => {
        if (coluna.primaryKey) return primaryKeyValue(coluna.type, n);
        if (posicao === primeiraComum && n % 7 === 0) return null;
        return generatedValue(coluna.type, hashSeed(table.name, coluna.name, n));
      }),
    );
  }
  return linhas;
}

// Orders are applied by position among the fixed table's columns, so only the first five
// columns of any table can be sorted on.
export function translateOrderBy(table: Table, order: OrdemBruta | null | undefined): OrdemBruta | null {
  if (!order) return null;
  const posicao = table.columns.findIndex((coluna) => coluna.name === order.column);
  const fixa = posicao >= 0 ? TABELA_FIXA.columns[posicao] : undefined;
  return fixa ? { column: fixa.name, direction: order.direction } : null;
}

// Made on the first sort: a collator loads the locale's collation tables, which a window that never sorts
// sample rows has no use for.
let colacao: Intl.Collator | undefined;

function comparar(a: Cell, b: Cell): number {
  if (a === b) return 0;
  if (a === null) return -1;
  if (b === null) return 1;
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  colacao ??= new Intl.Collator('pt-BR');
  return colacao.compare(textoDe(a), textoDe(b));
}

function textoDe(celula: Cell): string {
  return typeof celula === 'object' && celula !== null ? JSON.stringify(celula) : String(celula);
}

export function sortRows(rows: Cell[][], order: OrdemBruta | null | undefined): Cell[][] {
  if (!order) return rows;
  const posicao = TABELA_FIXA.columns.findIndex((coluna) => coluna.name === order.column);
  if (posicao < 0) return rows;
  const sinal = order.direction === 'desc' ? -1 : 1;
  return [...rows].sort((a, b) => sinal * comparar(a[posicao] ?? null, b[posicao] ?? null));
}

export function rowIdsDe(rows: Cell[][]): number[] {
  return rows.map((linha, posicao) => (typeof linha[0] === 'number' ? linha[0] : posicao + 1));
}
