import { QueryClientProvider } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { Regiao } from './components/errors/Regiao';
import { relatar } from './erros/relato';
import { criarQueryClient } from './dados/queryClient';
import { RepositoryProvider } from './dados/RepositoryProvider';
import type { Repository } from './repository/Repository';
import { Workspace } from './screens/Workspace';

// The providers every screen stands on, and the region that keeps the page from going blank.
export function Raiz({ repository, children }: { repository: Repository; children: ReactNode }) {
  const [cliente] = useState(() => criarQueryClient((erro, onde) => relatar(repository, erro, onde)));
  return (
    <QueryClientProvider client={cliente}>
      <RepositoryProvider repository={repository}>
        <Regiao nome="Workspace">{children}</Regiao>
      </RepositoryProvider>
    </QueryClientProvider>
  );
}

export function App({ repository }: { repository: Repository }) {
  return (
    <Raiz repository={repository}>
      <Workspace />
    </Raiz>
  );
}
