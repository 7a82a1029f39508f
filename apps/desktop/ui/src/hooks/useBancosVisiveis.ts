import { useEffect, useEffectEvent } from 'react';
import type { DatabaseRef } from '../repository/contrato';
import { depoisDoPrimeiroQuadro } from '../dados/primeiroQuadro';
import { useRepository } from '../dados/RepositoryProvider';

export function chaveDosBancos(refs: readonly DatabaseRef[]): string {
  return refs.map((ref) => `${ref.deviceId}\u0000${ref.packageId}\u0000${ref.path}`).join('');
}

export function useBancosVisiveis(refs: DatabaseRef[]) {
  const repositorio = useRepository();
  // Sends the latest list, but only when its change key or the repository changed.
  const publicar = useEffectEvent(() => {
    const atuais = refs;
    depoisDoPrimeiroQuadro(() => repositorio.setVisibleDatabases(atuais)).catch((erro: unknown) => {
      console.warn('bancos visiveis nao publicados para o agente', erro);
    });
  });
  const chave = chaveDosBancos(refs);
  useEffect(() => publicar(), [chave, repositorio]);
}
