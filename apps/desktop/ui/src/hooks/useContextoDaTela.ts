import { useEffect, useEffectEvent } from 'react';
import type { ContextoDaTela } from '../repository/contrato';
import { depoisDoPrimeiroQuadro } from '../dados/primeiroQuadro';
import { useRepository } from '../dados/RepositoryProvider';

// The deviceId is left out on purpose: the assistant side names databases by package and path.
export function chaveDoContexto(contexto: ContextoDaTela): string {
  return [contexto.ref?.packageId, contexto.ref?.path, contexto.table, contexto.sql].map((p) => p ?? '').join('|');
}

export function useContextoDaTela(contexto: ContextoDaTela) {
  const repositorio = useRepository();
  // Sends the latest context, but only when its change key or the repository changed.
  const enviar = useEffectEvent(() => {
    const atual = contexto;
    depoisDoPrimeiroQuadro(() => repositorio.setScreenContext(atual)).catch(() => undefined);
  });
  const chave = chaveDoContexto(contexto);
  useEffect(() => enviar(), [chave, repositorio]);
}
