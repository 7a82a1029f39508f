// The repository of a plain browser: plays the backend with the sample data and short delays.
import { CvlError, abortError } from '../erros/CvlError';
import type { RelatoDaJanela } from '../erros/relato';
import {
  aplicativoVarridoRule,
  databaseRule,
  pageRule,
  type AplicativoVarrido,
  type Cell,
  type Column,
  type ContextoDaTela,
  type Database,
  type DatabaseRef,
  type EtapaDeVarredura,
  type EventoDoAssistente,
  type Page,
  type SituacaoDoAssistente,
  type Table,
} from './contrato';
import {
  APARELHO,
  ASSISTENTES,
  BANCOS,
  CAMINHO_DE_ARQUIVO,
  CONTA_DE_AMOSTRA,
  ESCRITA_DA_CONVERSA,
  EVENTOS_DA_CONVERSA,
  LINHAS_FIXAS,
  RESPOSTA_DA_CONVERSA,
  TABELA_FIXA,
} from './amostra';
import { generateRows, rowIdsDe, sortRows, translateOrderBy } from './geracao';
import {
  chaveDoBanco,
  nomeDoArquivo,
  referenciaLocal,
  type Pagina,
  type PaginaDeTabela,
  type Repository,
} from './Repository';

export interface OpcoesDoMock {
  atualizacao?: string;
}

export function wait(ms: number, signal?: AbortSignal): Promise<void> {
  if (signal?.aborted) return Promise.reject(abortError());
  return new Promise((resolve, reject) => {
    const abortar = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', abortar);
      resolve();
    }, ms);
    signal?.addEventListener('abort', abortar, { once: true });
  });
}

export function agruparPorAplicativo(bancos: Database[]): AplicativoVarrido[] {
  const grupos = new Map<string, AplicativoVarrido>();
  for (const banco of bancos) {
    const grupo = grupos.get(banco.ref.packageId) ?? { packageId: banco.ref.packageId, databases: [] };
    grupo.databases.push({ ref: banco.ref, name: banco.name });
    grupos.set(banco.ref.packageId, grupo);
  }
  return [...grupos.values()].map((grupo) => aplicativoVarridoRule.parse(grupo));
}

const LEITURA = new Set(['SELECT', 'WITH', 'PRAGMA', 'EXPLAIN']);
const TABELA_APOS_FROM = /\bfrom\s+["'`[]?([A-Za-z_][A-Za-z0-9_$]*)["'`\]]?/i;

function acharTabela(nome: string): Table | undefined {
  for (const banco of BANCOS) {
    const achada = banco.tables.find((tabela) => tabela.name === nome);
    if (achada) return achada;
  }
  return undefined;
}

function linhasDe(tabela: Table): Cell[][] {
  return tabela.name === TABELA_FIXA.name ? LINHAS_FIXAS : generateRows(tabela);
}

function chaveDeEdicao(tabela: string, rowId: number, coluna: string): string {
  return `${tabela}\u0000${rowId}\u0000${coluna}`;
}

function mesmaCelula(a: Cell, b: Cell): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function pagina(columns: Column[], rows: Cell[][], total: number, elapsedMs: number, rowIds?: number[]): Page {
  return pageRule.parse({ columns, rows, total, elapsedMs, ...(rowIds ? { rowIds } : {}) });
}

export class MockRepository implements Repository {
  private editadas = new Map<string, Cell>();
  private apagadas = new Set<string>();
  // The kept edits as they were before the assistant's first write, as the backend keeps the
  // database before it; an undo puts them back.
  private antesDoAgente: Map<string, Cell> | null = null;
  private assistentes: SituacaoDoAssistente[] = ASSISTENTES.map((a) => structuredClone(a));
  bancosVisiveis: DatabaseRef[] = [];
  readonly relatos: RelatoDaJanela[] = [];
  private readonly atualizacao: string | undefined;

  constructor(opcoes: OpcoesDoMock = {}) {
    this.atualizacao = opcoes.atualizacao;
  }

  async listDevices() {
    await wait(60);
    return [{ ...APARELHO }];
  }

  async scanDevice(deviceId: string, onProgress?: (etapa: EtapaDeVarredura) => void, signal?: AbortSignal) {
    await wait(60, signal);
    if (deviceId !== APARELHO.id) throw new CvlError('device_unreachable', { device: deviceId });
    const aplicativos = agruparPorAplicativo(BANCOS);
    onProgress?.({ kind: 'starting', databases: BANCOS.length });
    for (const [posicao, aplicativo] of aplicativos.entries()) {
      await wait(40, signal);
      onProgress?.({ kind: 'package', packageId: aplicativo.packageId, index: posicao + 1, total: aplicativos.length });
    }
    return aplicativos;
  }

  async openDatabase(ref: DatabaseRef) {
    await wait(90);
    const banco = BANCOS.find(
      (b) => b.ref.deviceId === ref.deviceId && b.ref.packageId === ref.packageId && b.ref.path === ref.path,
    );
    if (!banco) throw new CvlError('database_not_found', { package: ref.packageId, path: ref.path });
    return structuredClone(banco);
  }

  async pickFile(): Promise<string | null> {
    await wait(12);
    return CAMINHO_DE_ARQUIVO;
  }

  async openFile(path: string) {
    await wait(80);
    return databaseRule.parse({
      ref: referenciaLocal(path),
      name: nomeDoArquivo(path),
      tables: structuredClone(BANCOS[0]!.tables),
    });
  }

  async updateCell(_ref: DatabaseRef, table: string, rowId: number, column: string, value: Cell, anterior?: Cell) {
    await wait(18);
    const tabela = acharTabela(table);
    if (!tabela) throw new CvlError('sql', { message: `no such table: ${table}` });
    const coluna = tabela.columns.find((c) => c.name === column);
    if (!coluna) throw new CvlError('sql', { message: `no such column: ${column}` });
    if (typeof value === 'string' && (coluna.type === 'INTEGER' || coluna.type === 'REAL')) {
      throw new CvlError('invalid_argument', { column, expected: coluna.type });
    }
    const atual = this.valorAtual(tabela, rowId, column);
    if (atual === undefined) throw new CvlError('database_not_found', { message: `nenhuma linha com rowid ${rowId}` });
    if (anterior !== undefined && !mesmaCelula(anterior, atual)) {
      throw new CvlError('invalid_argument', { message: 'a linha mudou desde que foi lida; nada foi gravado' });
    }
    this.editadas.set(chaveDeEdicao(table, rowId, column), value);
  }

  // What another program does to the sample data behind the window's back: a changed cell, or a
  // deleted row (undefined).
  mudarPorFora(table: string, rowId: number, column: string, value: Cell) {
    this.editadas.set(chaveDeEdicao(table, rowId, column), value);
  }

  apagarPorFora(table: string, rowId: number) {
    this.apagadas.add(`${table}\u0000${rowId}`);
  }

  private valorAtual(tabela: Table, rowId: number, column: string): Cell | undefined {
    if (this.apagadas.has(`${tabela.name}\u0000${rowId}`)) return undefined;
    const linhas = linhasDe(tabela);
    const posicao = rowIdsDe(linhas).indexOf(rowId);
    const coluna = tabela.columns.findIndex((c) => c.name === column);
    if (posicao < 0 || coluna < 0) return undefined;
    const chave = chaveDeEdicao(tabela.name, rowId, column);
    return this.editadas.has(chave) ? (this.editadas.get(chave) ?? null) : (linhas[posicao]![coluna] ?? null);
  }

  async runSql(_ref: DatabaseRef, sql: string, page: Pagina, signal?: AbortSignal) {
    await wait(24, signal);
    const texto = sql.trim();
    const primeira = (texto.split(/\s+/, 1)[0] ?? '').toUpperCase();
    if (!LEITURA.has(primeira)) return pagina([], [], 1, 24);
    const nome = TABELA_APOS_FROM.exec(texto)?.[1];
    const tabela = nome === undefined ? undefined : acharTabela(nome);
    if (!tabela) throw new CvlError('sql', { message: `no such table: ${nome ?? '?'}` });
    const linhas = linhasDe(tabela);
    return pagina(tabela.columns, linhas.slice(page.offset, page.offset + page.limit), linhas.length, 24);
  }

  async runTableQuery(_ref: DatabaseRef, table: string, page: PaginaDeTabela, signal?: AbortSignal) {
    await wait(31, signal);
    const tabela = acharTabela(table);
    if (!tabela) return pagina([], [], 0, 3);
    const ordem = tabela.name === TABELA_FIXA.name ? page.orderBy : translateOrderBy(tabela, page.orderBy);
    const todas = this.semApagadas(tabela.name, linhasDe(tabela));
    const cortadas = sortRows(todas, ordem).slice(page.offset, page.offset + page.limit);
    const rowIds = rowIdsDe(cortadas);
    const rows = this.comEdicoes(tabela.name, cortadas, tabela.columns, rowIds);
    return pagina(tabela.columns, rows, todas.length, 31, rowIds);
  }

  private semApagadas(table: string, rows: Cell[][]): Cell[][] {
    if (this.apagadas.size === 0) return rows;
    const ids = rowIdsDe(rows);
    return rows.filter((_linha, posicao) => !this.apagadas.has(`${table}\u0000${ids[posicao]}`));
  }

  comEdicoes(table: string, rows: Cell[][], columns: Column[], rowIds: number[]): Cell[][] {
    if (this.editadas.size === 0) return rows;
    return rows.map((linha, posicao) =>
      linha.map((celula, indice) => {
        const chave = chaveDeEdicao(table, rowIds[posicao] ?? posicao + 1, columns[indice]?.name ?? '');
        return this.editadas.has(chave) ? (this.editadas.get(chave) ?? null) : celula;
      }),
    );
  }

  async listAssistants() {
    return this.assistentes.map((a) => structuredClone(a));
  }

  async connectAssistant(id: string) {
    this.assistentes = this.assistentes.map((a) =>
      a.id === id ? { ...a, vinculo: { estado: 'vinculada', identificacao: CONTA_DE_AMOSTRA } } : a,
    );
  }

  ask(id: string, _question: string, onEvent?: (evento: EventoDoAssistente) => void, signal?: AbortSignal) {
    if (signal?.aborted) return Promise.reject(abortError());
    const assistente = this.assistentes.find((a) => a.id === id);
    if (!assistente?.instalado) return Promise.reject(new CvlError('invalid_argument', { assistente: id }));
    return new Promise<string>((resolve, reject) => {
      const abortar = () => reject(abortError());
      signal?.addEventListener('abort', abortar, { once: true });
      setTimeout(() => {
        for (const evento of EVENTOS_DA_CONVERSA) {
          if (evento.kind === 'ferramenta' && evento.escrita) this.escreverComoAgente();
          onEvent?.(structuredClone(evento));
        }
        onEvent?.({ kind: 'final', texto: RESPOSTA_DA_CONVERSA });
        signal?.removeEventListener('abort', abortar);
        resolve(RESPOSTA_DA_CONVERSA);
      }, 0);
    });
  }

  private escreverComoAgente() {
    this.antesDoAgente ??= new Map(this.editadas);
    const { tabela, rowId, coluna, valor } = ESCRITA_DA_CONVERSA;
    this.editadas.set(chaveDeEdicao(tabela, rowId, coluna), valor);
  }

  async undoAgentWrites(ref: DatabaseRef) {
    if (this.antesDoAgente === null || chaveDoBanco(ref) !== ESCRITA_DA_CONVERSA.banco) {
      throw new CvlError('database_not_found', { message: 'nao ha retrato guardado para este banco nesta sessao' });
    }
    this.editadas = new Map(this.antesDoAgente);
  }

  async setScreenContext(_contexto: ContextoDaTela) {}

  async setVisibleDatabases(refs: DatabaseRef[]) {
    this.bancosVisiveis = refs;
  }

  async checkUpdate() {
    return this.atualizacao === undefined ? null : { version: this.atualizacao };
  }

  async installUpdate() {
    if (this.atualizacao === undefined) {
      throw new CvlError('update_failed', { message: 'nenhuma atualizacao encontrada' });
    }
  }

  async reportError(relato: RelatoDaJanela) {
    this.relatos.push(relato);
  }
}
