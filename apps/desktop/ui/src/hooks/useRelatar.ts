import { useCallback } from 'react';
import { relatar, type OndeDoErro } from '../erros/relato';
import { useRepository } from '../dados/RepositoryProvider';

export function useRelatar() {
  const repositorio = useRepository();
  return useCallback((erro: unknown, onde: OndeDoErro) => relatar(repositorio, erro, onde), [repositorio]);
}
