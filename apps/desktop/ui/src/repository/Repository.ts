// The window's one gateway to the backend. Screens reach it only through the data hooks.
import type { RelatoDaJanela } from '../erros/relato';
import type {
  AplicativoVarrido,
  Cell,
  ContextoDaTela,
  Database,
  DatabaseRef,
  Device,
  EtapaDeVarredura,
  EventoDoAssistente,
  OfertaDeAtualizacao,
  OrdemBruta,
  Page,
  SituacaoDoAssistente,
} from './contrato';

export interface Pagina {
  offset: number;
  limit: number;
}

export interface PaginaDeTabela extends Pagina {
  orderBy?: OrdemBruta | null;
}

export interface Repository {
  listDevices(): Promise<Device[]>;
  scanDevice(
    deviceId: string,
    onProgress?: (etapa: EtapaDeVarredura) => void,
    signal?: AbortSignal,
  ): Promise<AplicativoVarrido[]>;
  openDatabase(ref: DatabaseRef): Promise<Database>;
  pickFile(): Promise<string | null>;
  openFile(path: string): Promise<Database>;
  // `anterior` is the cell as the page showed it: the write is refused, with nothing written, when the
  // row no longer holds it.
  updateCell(
    ref: DatabaseRef,
    table: string,
    rowId: number,
    column: string,
    value: Cell,
    anterior?: Cell,
  ): Promise<void>;
  runSql(ref: DatabaseRef, sql: string, page: Pagina, signal?: AbortSignal): Promise<Page>;
  runTableQuery(ref: DatabaseRef, table: string, page: PaginaDeTabela, signal?: AbortSignal): Promise<Page>;
  listAssistants(): Promise<SituacaoDoAssistente[]>;
  connectAssistant(id: string): Promise<void>;
  ask(
    id: string,
    question: string,
    onEvent?: (evento: EventoDoAssistente) => void,
    signal?: AbortSignal,
  ): Promise<string>;
  undoAgentWrites(ref: DatabaseRef): Promise<void>;
  setScreenContext(contexto: ContextoDaTela): Promise<void>;
  setVisibleDatabases(refs: DatabaseRef[]): Promise<void>;
  checkUpdate(): Promise<OfertaDeAtualizacao | null>;
  installUpdate(): Promise<void>;
  reportError(relato: RelatoDaJanela): Promise<void>;
}

export const DEVICE_LOCAL = 'local';
export const PACOTE_LOCAL = 'local.arquivo';

export function nomeDoArquivo(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export function referenciaLocal(path: string): DatabaseRef {
  return { deviceId: DEVICE_LOCAL, packageId: PACOTE_LOCAL, path, sizeBytes: 0, sidecars: [] };
}

// One database of one device's scan or of the opened files: its package and path.
export function chaveDoBanco(ref: DatabaseRef): string {
  return `${ref.packageId}/${ref.path}`;
}

// One database among every device's: the device, then its package and path. Two devices may hold
// the same package and path; this key tells them apart where `chaveDoBanco` does not.
export function chaveNoAparelho(ref: DatabaseRef): string {
  return `${ref.deviceId}/${chaveDoBanco(ref)}`;
}

export function eArquivoLocal(ref: DatabaseRef): boolean {
  return ref.deviceId === DEVICE_LOCAL;
}

// The last part of a package id, which tells apps of one vendor apart; the whole id when it has
// no "." or ends with one.
export function parteQueDistingue(packageId: string): string {
  const ponto = packageId.lastIndexOf('.');
  return ponto < 0 || ponto === packageId.length - 1 ? packageId : packageId.slice(ponto + 1);
}
