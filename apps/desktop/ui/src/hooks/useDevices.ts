import { useQuery } from '@tanstack/react-query';
import { opcoesDosAparelhos } from './consultas';
import { useRepository } from './RepositoryProvider';

export function useDevices(enabled = true) {
  return useQuery(opcoesDosAparelhos(useRepository(), enabled));
}
