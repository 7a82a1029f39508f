// The rules every backend answer and channel message is checked against before a screen sees it.
// Objects drop keys they do not name; defaults fill missing optional keys.
import { z } from 'zod';

// The content security policy forbids eval, so zod must not compile validators at run time.
z.config({ jitless: true });

// Whole numbers are any integer-valued number: zod's int() refuses integers past 2^53,
// which rowids and sizes of real databases can be.
const inteiro = z.number().refine(Number.isInteger, { message: 'esperado um numero inteiro' });
const inteiroNaoNegativo = inteiro.refine((n) => n >= 0, { message: 'esperado um inteiro >= 0' });
const texto = z.string();
const textoNaoVazio = z.string().min(1);

export const PADRAO_DE_PACOTE = /^[a-zA-Z][a-zA-Z0-9_]*(\.[a-zA-Z0-9_-]+)+$/;
const pacote = z.string().regex(PADRAO_DE_PACOTE);

export const deviceRule = z.object({
  id: textoNaoVazio,
  model: texto,
  brand: texto,
  state: z.enum(['device', 'unauthorized', 'offline']),
  platform: z.enum(['android', 'ios']).default('android'),
});

export const databaseRefRule = z.object({
  deviceId: textoNaoVazio,
  packageId: pacote,
  path: textoNaoVazio,
  sizeBytes: inteiroNaoNegativo,
  sidecars: z.array(texto).default([]),
});

export const columnTypeRule = z.enum(['INTEGER', 'TEXT', 'REAL', 'BLOB', 'NUMERIC', 'DATETIME', 'UNKNOWN']);

export const columnRule = z.object({
  name: textoNaoVazio,
  type: columnTypeRule,
  primaryKey: z.boolean().default(false),
});

export const tableRule = z.object({
  name: textoNaoVazio,
  rowCount: inteiroNaoNegativo,
  columns: z.array(columnRule),
});

export const databaseRule = z.object({
  ref: databaseRefRule,
  name: textoNaoVazio,
  tables: z.array(tableRule),
});

export const bancoVarridoRule = z.object({ ref: databaseRefRule, name: textoNaoVazio });

export const aplicativoVarridoRule = z.object({
  packageId: pacote,
  databases: z.array(bancoVarridoRule),
});

export const etapaDeVarreduraRule = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('starting'), databases: inteiroNaoNegativo }),
  z.object({
    kind: z.literal('package'),
    packageId: textoNaoVazio,
    index: inteiroNaoNegativo,
    total: inteiro.refine((n) => n >= 1, { message: 'esperado um inteiro >= 1' }),
  }),
]);

export const cellRule = z.union([
  z.string(),
  z.number(),
  z.boolean(),
  z.null(),
  z.object({ blobBytes: inteiroNaoNegativo }),
  z.object({ int64: z.string().regex(/^-?\d+$/) }),
]);

export const pageRule = z.object({
  columns: z.array(columnRule),
  rows: z.array(z.array(cellRule)),
  total: inteiroNaoNegativo,
  elapsedMs: z.number().min(0),
  rowIds: z.array(inteiro).default([]),
});

export const vinculoRule = z.discriminatedUnion('estado', [
  z.object({ estado: z.literal('vinculada'), identificacao: z.string().nullable().default(null) }),
  z.object({ estado: z.literal('ausente') }),
  z.object({ estado: z.literal('desconhecido') }),
]);

export const situacaoDoAssistenteRule = z.object({
  id: textoNaoVazio,
  nome: textoNaoVazio,
  icone: textoNaoVazio,
  instalado: z.boolean(),
  vinculo: vinculoRule,
  instalacao: z.array(texto).default([]),
});

export const eventoDoAssistenteRule = z.discriminatedUnion('kind', [
  z.object({
    kind: z.literal('ferramenta'),
    id: textoNaoVazio,
    nome: textoNaoVazio,
    banco: z.string().nullable().default(null),
    sql: z.string().nullable().default(null),
    escrita: z.boolean(),
  }),
  z.object({ kind: z.literal('retorno'), id: textoNaoVazio, resumo: texto }),
  z.object({ kind: z.literal('final'), texto }),
  z.object({ kind: z.literal('falha'), mensagem: texto }),
]);

export const ofertaDeAtualizacaoRule = z.object({ version: textoNaoVazio });

export type Device = z.infer<typeof deviceRule>;
export type DatabaseRef = z.infer<typeof databaseRefRule>;
export type ColumnType = z.infer<typeof columnTypeRule>;
export type Column = z.infer<typeof columnRule>;
export type Table = z.infer<typeof tableRule>;
export type Database = z.infer<typeof databaseRule>;
export type BancoVarrido = z.infer<typeof bancoVarridoRule>;
export type AplicativoVarrido = z.infer<typeof aplicativoVarridoRule>;
export type EtapaDeVarredura = z.infer<typeof etapaDeVarreduraRule>;
export type Cell = z.infer<typeof cellRule>;
export type Page = z.infer<typeof pageRule>;
export type Vinculo = z.infer<typeof vinculoRule>;
export type SituacaoDoAssistente = z.infer<typeof situacaoDoAssistenteRule>;
export type EventoDoAssistente = z.infer<typeof eventoDoAssistenteRule>;
export type OfertaDeAtualizacao = z.infer<typeof ofertaDeAtualizacaoRule>;

export interface OrdemBruta {
  column: string;
  direction: 'asc' | 'desc';
}

export interface ContextoDaTela {
  ref: DatabaseRef | null;
  table: string | null;
  sql: string | null;
}
