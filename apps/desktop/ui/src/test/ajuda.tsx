// Shared wrappers for hook and component tests: translations, a query client and a repository.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import i18next from 'i18next';
import type { ReactNode } from 'react';
import { criarQueryClient } from '../dados/queryClient';
import { RepositoryProvider } from '../dados/RepositoryProvider';
import { initI18n } from '../i18n';
import { MockRepository } from '../repository/MockRepository';
import type { Repository } from '../repository/Repository';

let iniciado: Promise<unknown> | null = null;

export function iniciarTraducoes(): Promise<unknown> {
  iniciado ??= initI18n({ candidates: () => ['en'] }, i18next);
  return iniciado;
}

export function montarAmbiente(repository: Repository = new MockRepository(), onError = () => undefined) {
  const cliente: QueryClient = criarQueryClient(onError);
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={cliente}>
      <RepositoryProvider repository={repository}>{children}</RepositoryProvider>
    </QueryClientProvider>
  );
  return { cliente, wrapper, repository };
}
