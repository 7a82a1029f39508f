import { useQuery } from '@tanstack/react-query';
import { opcoesDaAtualizacao } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useAtualizacao() {
  return useQuery(opcoesDaAtualizacao(useRepository()));
}
