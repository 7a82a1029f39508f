import { useQuery } from '@tanstack/react-query';
import { opcoesDaAtualizacao } from './consultas';
import { useRepository } from './RepositoryProvider';

export function useAtualizacao() {
  return useQuery(opcoesDaAtualizacao(useRepository()));
}
