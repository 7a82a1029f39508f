import type { DatabaseRef, OrdemBruta } from '../repository/contrato';

export interface PedidoDeSql {
  sql: string;
  execucao: number;
}

export const chaves = {
  devices: () => ['devices'] as const,
  scan: (deviceId: string | undefined) => ['scan', deviceId] as const,
  database: (ref: DatabaseRef | undefined) => ['database', ref?.deviceId, ref?.packageId, ref?.path] as const,
  tabelasDoBanco: (ref: DatabaseRef) => ['table', ref.deviceId, ref.packageId, ref.path] as const,
  tabela: (ref: DatabaseRef, table: string) => ['table', ref.deviceId, ref.packageId, ref.path, table] as const,
  pagina: (
    ref: DatabaseRef | undefined,
    table: string | undefined,
    offset: number,
    limit: number,
    orderBy: OrdemBruta | null | undefined,
  ) =>
    [
      'table',
      ref?.deviceId,
      ref?.packageId,
      ref?.path,
      table,
      offset,
      limit,
      orderBy?.column,
      orderBy?.direction,
    ] as const,
  sql: (ref: DatabaseRef | undefined, pedido: PedidoDeSql | undefined, offset: number, limit: number) =>
    ['sql', ref?.deviceId, ref?.packageId, ref?.path, pedido?.sql, pedido?.execucao, offset, limit] as const,
  assistentes: () => ['assistentes'] as const,
  atualizacao: () => ['atualizacao'] as const,
};
