// The repository's context: the provider at the root and the one hook that reads it.
import { createContext, useContext, type ReactNode } from 'react';
import type { Repository } from '../repository/Repository';

const ContextoDoRepositorio = createContext<Repository | null>(null);

export function RepositoryProvider({ repository, children }: { repository: Repository; children: ReactNode }) {
  return <ContextoDoRepositorio.Provider value={repository}>{children}</ContextoDoRepositorio.Provider>;
}

export function useRepository(): Repository {
  const repositorio = useContext(ContextoDoRepositorio);
  if (!repositorio) throw new Error('useRepository precisa de um RepositoryProvider acima na arvore.');
  return repositorio;
}
