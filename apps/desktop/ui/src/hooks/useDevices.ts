import { useQuery } from '@tanstack/react-query';
import { opcoesDosAparelhos } from '../dados/consultas';
import { useRepository } from '../dados/RepositoryProvider';

export function useDevices(enabled = true) {
  return useQuery(opcoesDosAparelhos(useRepository(), enabled));
}
