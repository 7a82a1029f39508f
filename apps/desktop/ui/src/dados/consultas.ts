// Every query of the window: the builder of each key beside the options that fetch under it.
// The cache's common policy lives in `criarQueryClient`; an options factory states only how its
// query differs from it.
import {
  hashKey,
  keepPreviousData,
  queryOptions,
  skipToken,
  type QueryClient,
  type QueryFunction,
  type QueryKey,
} from '@tanstack/react-query';
import type { Database, DatabaseRef, Device, EtapaDeVarredura, Page } from '../repository/contrato';
import { eLeitura } from '../repository/instrucao';
import { DEVICE_LOCAL, type Pagina, type PaginaDeTabela, type Repository } from '../repository/Repository';
import { depoisDoPrimeiroQuadro } from './primeiroQuadro';

// The SQL text as it was when the user ran it, and the run counter (1, 2, ...) that makes the
// same text run again.
export interface PedidoDeSql {
  sql: string;
  execucao: number;
}

export const chaves = {
  devices: () => ['devices'] as const,
  scan: (deviceId: string | undefined) => ['scan', deviceId] as const,
  database: (ref: DatabaseRef | undefined) => ['database', ref?.deviceId, ref?.packageId, ref?.path] as const,
  // Prefix of every cached page of every table of one database.
  paginasDoBanco: (ref: DatabaseRef) => ['table', ref.deviceId, ref.packageId, ref.path] as const,
  // Prefix of every cached page of one table.
  paginasDaTabela: (ref: DatabaseRef, table: string) =>
    ['table', ref.deviceId, ref.packageId, ref.path, table] as const,
  pagina: (ref: DatabaseRef | undefined, table: string | undefined, page: PaginaDeTabela) =>
    [
      'table',
      ref?.deviceId,
      ref?.packageId,
      ref?.path,
      table,
      page.offset,
      page.limit,
      page.orderBy?.column,
      page.orderBy?.direction,
    ] as const,
  sql: (ref: DatabaseRef | undefined, pedido: PedidoDeSql | undefined, offset: number, limit: number) =>
    ['sql', ref?.deviceId, ref?.packageId, ref?.path, pedido?.sql, pedido?.execucao, offset, limit] as const,
  assistentes: () => ['assistentes'] as const,
  atualizacao: () => ['atualizacao'] as const,
};

export const INTERVALO_DOS_APARELHOS = 2000;
// A table list read this long ago or less is not read again when another component starts to show
// it: opening a file reads it once, and the tree that shows it a moment later does not count every
// table of a large file a second time. A reload or an invalidation reads it at once.
export const TABELAS_RECENTES = 5000;
export const UM_DIA = 86_400_000;

// The device list asked for while the page still starts, before anything is rendered, so that its
// answer does not wait behind the first render: the device hook's first fetch takes it up instead of
// asking again. Only that one fetch does; every later one (the polling, a retry) asks anew.
// When that answer is already in before the hook's first render, the hook starts with it as its data, so
// the first screen shows the device at once instead of a render later; its first fetch still takes the same
// answer up, so nothing is asked twice.
const APARELHOS_ANTECIPADOS = new WeakMap<Repository, Promise<Device[]>>();
const APARELHOS_RESPONDIDOS = new WeakMap<Promise<Device[]>, { lista: Device[]; em: number }>();

export function anteciparAparelhos(repositorio: Repository): void {
  const pedido = repositorio.listDevices();
  // A failure is the hook's to show, once it takes the answer up; until then it is no unhandled one.
  pedido.then(
    (lista) => APARELHOS_RESPONDIDOS.set(pedido, { lista, em: Date.now() }),
    () => undefined,
  );
  APARELHOS_ANTECIPADOS.set(repositorio, pedido);
}

function respostaAntecipada(repositorio: Repository): { lista: Device[]; em: number } | undefined {
  const antecipado = APARELHOS_ANTECIPADOS.get(repositorio);
  return antecipado && APARELHOS_RESPONDIDOS.get(antecipado);
}

function listarAparelhos(repositorio: Repository): Promise<Device[]> {
  const antecipado = APARELHOS_ANTECIPADOS.get(repositorio);
  if (!antecipado) return repositorio.listDevices();
  APARELHOS_ANTECIPADOS.delete(repositorio);
  return antecipado;
}

export function opcoesDosAparelhos(repositorio: Repository, ativo: boolean) {
  const listar = () => listarAparelhos(repositorio);
  return queryOptions({
    queryKey: chaves.devices(),
    queryFn: ativo ? listar : skipToken,
    initialData: () => (ativo ? respostaAntecipada(repositorio)?.lista : undefined),
    initialDataUpdatedAt: () => respostaAntecipada(repositorio)?.em,
    refetchInterval: INTERVALO_DOS_APARELHOS,
    refetchIntervalInBackground: true,
  });
}

export function opcoesDaVarredura(
  repositorio: Repository,
  deviceId: string | undefined,
  aoProgredir: (deviceId: string, etapa: EtapaDeVarredura) => void,
) {
  return queryOptions({
    queryKey: chaves.scan(deviceId),
    queryFn: deviceId
      ? ({ signal }) =>
          depoisDoPrimeiroQuadro(() =>
            repositorio.scanDevice(deviceId, (etapa) => aoProgredir(deviceId, etapa), signal),
          )
      : skipToken,
    // Coming back to a device scans it again; a large result does not stay in memory.
    gcTime: 0,
  });
}

export function opcoesDoBanco(repositorio: Repository, ref: DatabaseRef | undefined, ativo: boolean) {
  return queryOptions({
    queryKey: chaves.database(ref),
    queryFn:
      ref && ativo
        ? () => (ref.deviceId === DEVICE_LOCAL ? repositorio.openFile(ref.path) : repositorio.openDatabase(ref))
        : skipToken,
    staleTime: TABELAS_RECENTES,
  });
}

// A page's total is the table's row count as it is now: the tree's cached count of that table takes it,
// so a row that another program inserted shows beside the table too, not only in its tab.
export function acertarContagem(cliente: QueryClient, ref: DatabaseRef, table: string, total: number): void {
  cliente.setQueryData<Database>(chaves.database(ref), (banco) => {
    if (!banco?.tables.some((t) => t.name === table && t.rowCount !== total)) return banco;
    return { ...banco, tables: banco.tables.map((t) => (t.name === table ? { ...t, rowCount: total } : t)) };
  });
}

// The first page of a file just opened, asked for as soon as its table list arrived, while the window
// still draws the file's new tab: the page hook's fetch of that very page takes it up instead of asking
// again. Only the next page fetch looks at it, whichever page it asks for, so it never stands in for a
// later read.
const PAGINA_ANTECIPADA = new WeakMap<Repository, { chave: string; pedido: Promise<Page> }>();

export function anteciparPrimeiraPagina(
  repositorio: Repository,
  ref: DatabaseRef,
  table: string,
  page: PaginaDeTabela,
): void {
  const pedido = repositorio.runTableQuery(ref, table, page);
  // A failure is the hook's to show, once it takes the answer up; until then it is no unhandled one.
  pedido.catch(() => undefined);
  PAGINA_ANTECIPADA.set(repositorio, { chave: hashKey(chaves.pagina(ref, table, page)), pedido });
}

function lerPagina(
  repositorio: Repository,
  ref: DatabaseRef,
  table: string,
  page: PaginaDeTabela,
  signal: AbortSignal,
): Promise<Page> {
  const antecipada = PAGINA_ANTECIPADA.get(repositorio);
  if (antecipada) {
    PAGINA_ANTECIPADA.delete(repositorio);
    if (antecipada.chave === hashKey(chaves.pagina(ref, table, page))) return antecipada.pedido;
  }
  return repositorio.runTableQuery(ref, table, page, signal);
}

// Same deviceId, packageId, path and table name: another page or sort of one table.
export function mesmaTabela(a: QueryKey | undefined, b: QueryKey): boolean {
  if (!a) return false;
  return [1, 2, 3, 4].every((i) => a[i] === b[i]);
}

export function opcoesDaPagina(
  repositorio: Repository,
  ref: DatabaseRef | undefined,
  table: string | undefined,
  page: PaginaDeTabela,
  live: boolean,
) {
  const { offset, limit, orderBy = null } = page;
  const queryKey = chaves.pagina(ref, table, { offset, limit, orderBy });
  const ler =
    ref && table
      ? ({ signal }: { signal: AbortSignal }) => lerPagina(repositorio, ref, table, { offset, limit, orderBy }, signal)
      : skipToken;
  return queryOptions({
    queryKey,
    queryFn: ler,
    staleTime: live ? 0 : Infinity,
    placeholderData: (anterior: Page | undefined, consultaAnterior) =>
      mesmaTabela(consultaAnterior?.queryKey, queryKey) ? keepPreviousData(anterior) : undefined,
  });
}

// Every write statement run in this window, by its key: a write runs once, when the user runs it,
// never again by a retry, a remount, a refetch or a cancelled fetch.
const ESCRITAS = new WeakMap<QueryClient, Map<string, Promise<Page>>>();

function escreverUmaVez(cliente: QueryClient, chave: QueryKey, escrever: () => Promise<Page>): Promise<Page> {
  let feitas = ESCRITAS.get(cliente);
  if (!feitas) {
    feitas = new Map();
    ESCRITAS.set(cliente, feitas);
  }
  const hash = hashKey(chave);
  const feita = feitas.get(hash);
  if (feita) return feita;
  const escrita = escrever();
  feitas.set(hash, escrita);
  return escrita;
}

export function opcoesDoSql(
  repositorio: Repository,
  ref: DatabaseRef | undefined,
  pedido: PedidoDeSql | undefined,
  page: Pagina,
) {
  const { offset, limit } = page;
  const escrita = pedido !== undefined && !eLeitura(pedido.sql);
  let queryFn: QueryFunction<Page, ReturnType<typeof chaves.sql>> | typeof skipToken = skipToken;
  if (ref && pedido && escrita) {
    // No abort signal: a write that the backend has started finishes there, and its answer is kept.
    queryFn = ({ client, queryKey }) =>
      escreverUmaVez(client, queryKey, () => repositorio.runSql(ref, pedido.sql, { offset, limit }));
  } else if (ref && pedido) {
    queryFn = ({ signal }) => repositorio.runSql(ref, pedido.sql, { offset, limit }, signal);
  }
  return queryOptions({
    queryKey: chaves.sql(ref, pedido, offset, limit),
    queryFn,
    gcTime: 0,
    ...(escrita ? { staleTime: Infinity, retry: false } : {}),
  });
}

export function opcoesDosAssistentes(repositorio: Repository) {
  return queryOptions({
    queryKey: chaves.assistentes(),
    queryFn: () => depoisDoPrimeiroQuadro(() => repositorio.listAssistants()),
  });
}

export function opcoesDaAtualizacao(repositorio: Repository) {
  return queryOptions({
    queryKey: chaves.atualizacao(),
    queryFn: () => depoisDoPrimeiroQuadro(() => repositorio.checkUpdate()),
    staleTime: UM_DIA,
    refetchInterval: UM_DIA,
    retry: false,
  });
}
