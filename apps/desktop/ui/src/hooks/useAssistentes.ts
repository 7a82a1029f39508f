import { useQuery } from '@tanstack/react-query';
import { opcoesDosAssistentes } from './consultas';
import { useRepository } from './RepositoryProvider';

export function useAssistentes() {
  return useQuery(opcoesDosAssistentes(useRepository()));
}
