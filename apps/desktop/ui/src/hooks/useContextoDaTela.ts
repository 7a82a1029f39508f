import { useEffect, useRef } from 'react';
import type { ContextoDaTela } from '../repository/contrato';
import { useRepository } from './RepositoryProvider';

// The deviceId is left out on purpose: the assistant side names databases by package and path.
export function chaveDoContexto(contexto: ContextoDaTela): string {
  return [contexto.ref?.packageId, contexto.ref?.path, contexto.table, contexto.sql].map((p) => p ?? '').join('|');
}

export function useContextoDaTela(contexto: ContextoDaTela) {
  const repositorio = useRepository();
  const ultimo = useRef(contexto);
  ultimo.current = contexto;
  const chave = chaveDoContexto(contexto);
  useEffect(() => {
    repositorio.setScreenContext(ultimo.current).catch(() => undefined);
  }, [chave, repositorio]);
}
