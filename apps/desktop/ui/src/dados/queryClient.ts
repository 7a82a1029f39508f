// The window's one query cache and its policy: retries, failure routing and network mode.
import { MutationCache, QueryCache, QueryClient, type QueryKey } from '@tanstack/react-query';
import { CvlError } from '../erros/CvlError';
import type { OndeDoErro } from '../erros/relato';

const SEM_REPETICAO = new Set(['adb_missing', 'not_debuggable', 'permission_denied', 'corrupt', 'sql', 'read_only']);

export function naoValeRepetir(failureCount: number, error: unknown): boolean {
  if (error instanceof CvlError && SEM_REPETICAO.has(error.code)) return false;
  return failureCount < 2;
}

const HOOK_DA_CHAVE: Record<string, string> = {
  devices: 'useDevices',
  scan: 'useScan',
  database: 'useDatabase',
  table: 'useTablePage',
  sql: 'useSqlQuery',
  assistentes: 'useAssistentes',
};

export function ondeDaChave(key: QueryKey | undefined, kind: 'consulta' | 'mutacao'): OndeDoErro {
  const primeiro = typeof key?.[0] === 'string' ? key[0] : '';
  if (kind === 'mutacao') {
    return { camada: 'ponte', classe: primeiro || 'useMutation', metodo: 'mutationFn' };
  }
  return { camada: 'ponte', classe: HOOK_DA_CHAVE[primeiro] ?? (primeiro || 'useQuery'), metodo: 'queryFn' };
}

export function criarQueryClient(onError: (error: unknown, onde: OndeDoErro) => void): QueryClient {
  return new QueryClient({
    queryCache: new QueryCache({
      onError: (error, query) => onError(error, ondeDaChave(query.queryKey, 'consulta')),
    }),
    mutationCache: new MutationCache({
      onError: (error, _variables, _context, mutation) =>
        onError(error, ondeDaChave(mutation.options.mutationKey, 'mutacao')),
    }),
    // The policy of every query and mutation; a hook's options state only how it differs.
    defaultOptions: {
      queries: {
        // The backend is on this machine: being offline must never pause a call.
        networkMode: 'always',
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        staleTime: 0,
        gcTime: 300_000,
        retry: naoValeRepetir,
      },
      mutations: { networkMode: 'always', retry: false },
    },
  });
}
