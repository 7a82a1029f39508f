// How a grid cell is shown and how a typed text becomes a value to write.
import type { TFunction } from 'i18next';
import type { Cell, ColumnType } from '../../repository/contrato';

export function isBlob(valor: unknown): valor is { blobBytes: number } {
  return typeof valor === 'object' && valor !== null && 'blobBytes' in valor;
}

export function isBigInt(valor: unknown): valor is { int64: string } {
  return typeof valor === 'object' && valor !== null && 'int64' in valor;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1_048_576).toFixed(1)} MB`;
}

// Any value a grid can be handed (tool results and answer tables are any JSON) ends as a text.
function textoDe(valor: unknown): string {
  if (typeof valor === 'string') return valor;
  if (valor === undefined) return '';
  if (typeof valor === 'object' && valor !== null) return JSON.stringify(valor);
  return String(valor);
}

export function formatCell(valor: unknown, t: TFunction): string {
  if (valor === null) return t('value.null');
  if (isBlob(valor)) return t('value.blob', { size: formatBytes(valor.blobBytes) });
  if (isBigInt(valor)) return textoDe(valor.int64);
  if (typeof valor === 'boolean') return valor ? '1' : '0';
  return textoDe(valor);
}

// A grid draws at most this many characters of a value: one cell of 10 MB laid out whole freezes the
// window for seconds. The editor and the tooltip's count still see the whole value.
export const CARACTERES_DESENHADOS = 4000;

// The text a cell draws: its first characters, with "…" where it is cut, on one line (its line breaks
// drawn as blanks, as the grid always drew them, while its other blanks are kept as they are).
export function textoDesenhado(texto: string): string {
  let cortado = texto;
  if (texto.length > CARACTERES_DESENHADOS) {
    const fim = /[\uD800-\uDBFF]/.test(texto.charAt(CARACTERES_DESENHADOS - 1))
      ? CARACTERES_DESENHADOS - 1
      : CARACTERES_DESENHADOS;
    cortado = `${texto.slice(0, fim)}…`;
  }
  return cortado.replace(/\r\n|[\n\r]/g, ' ');
}

export function cellClassName(valor: unknown): string | undefined {
  if (valor === null) return 'null';
  if (isBlob(valor)) return 'blob';
  if (isBigInt(valor) || typeof valor === 'number') return 'n';
  return undefined;
}

export function textoDaCelula(valor: unknown): string {
  if (valor === null || isBlob(valor)) return '';
  if (isBigInt(valor)) return textoDe(valor.int64);
  return textoDe(valor);
}

const INTEIRO = /^-?[0-9]+$/;
const REAL = /^-?[0-9]*([.,][0-9]*)?$/;

export function aceita(tipo: ColumnType, texto: string): boolean {
  if (texto === '' || texto === '-') return true;
  if (tipo === 'INTEGER') return INTEIRO.test(texto);
  if (tipo === 'REAL') return REAL.test(texto);
  return true;
}

export const MAIOR_INTEIRO_SEGURO = 9007199254740991;
const MAIOR_INT64 = 2n ** 63n - 1n;
const MENOR_INT64 = -(2n ** 63n);

// The value a confirmed text writes, or undefined when it gives none: a lone "-" or separator
// holds no number, and SQLite cannot store an integer past 64 bits.
export function interpretar(tipo: ColumnType, texto: string): Cell | undefined {
  if (texto.trim() === '') return null;
  if (tipo === 'INTEGER') {
    const aparado = texto.trim();
    if (!INTEIRO.test(aparado)) return undefined;
    const inteiro = BigInt(aparado);
    if (inteiro > MAIOR_INT64 || inteiro < MENOR_INT64) return undefined;
    const limite = BigInt(MAIOR_INTEIRO_SEGURO);
    return inteiro <= limite && inteiro >= -limite ? Number(inteiro) : { int64: inteiro.toString() };
  }
  if (tipo === 'REAL') {
    const aparado = texto.trim().replace(',', '.');
    if (!/[0-9]/.test(aparado) || !REAL.test(aparado)) return undefined;
    const numero = Number(aparado);
    return Number.isFinite(numero) ? numero : undefined;
  }
  return texto;
}

// What confirming the editor writes: nothing when the text is the one it opened with (a blob or
// NULL cell opens empty, and must not become NULL by a blur) or when it gives no value.
export function valorConfirmado(tipo: ColumnType, inicial: string, texto: string): Cell | undefined {
  if (texto === inicial) return undefined;
  return interpretar(tipo, texto);
}
