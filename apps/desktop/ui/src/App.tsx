import { QueryClientProvider } from '@tanstack/react-query';
import { useState } from 'react';
import { Regiao } from './components/Regiao';
import { relatar } from './erros/relato';
import { criarQueryClient } from './hooks/queryClient';
import { RepositoryProvider } from './hooks/RepositoryProvider';
import type { Repository } from './repository/Repository';
import { Workspace } from './screens/Workspace';

export function App({ repository }: { repository: Repository }) {
  const [cliente] = useState(() => criarQueryClient((erro, onde) => relatar(repository, erro, onde)));
  return (
    <QueryClientProvider client={cliente}>
      <RepositoryProvider repository={repository}>
        <Regiao nome="Workspace">
          <Workspace />
        </Regiao>
      </RepositoryProvider>
    </QueryClientProvider>
  );
}
