import { useQuery } from '@tanstack/react-query';
import { opcoesDosAssistentes } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useAssistentes() {
  return useQuery(opcoesDosAssistentes(useRepository()));
}
