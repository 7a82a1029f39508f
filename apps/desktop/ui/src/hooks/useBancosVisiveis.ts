import { useEffect, useRef } from 'react';
import type { DatabaseRef } from '../repository/contrato';
import { useRepository } from './RepositoryProvider';

export function chaveDosBancos(refs: readonly DatabaseRef[]): string {
  return refs.map((ref) => `${ref.deviceId}\u0000${ref.packageId}\u0000${ref.path}`).join('');
}

export function useBancosVisiveis(refs: DatabaseRef[]) {
  const repositorio = useRepository();
  const ultimos = useRef(refs);
  ultimos.current = refs;
  const chave = chaveDosBancos(refs);
  useEffect(() => {
    repositorio.setVisibleDatabases(ultimos.current).catch((erro: unknown) => {
      console.warn('bancos visiveis nao publicados para o agente', erro);
    });
  }, [chave, repositorio]);
}
