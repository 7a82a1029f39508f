import { describe, expect, it } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { naoValeRepetir, ondeDaChave } from './queryClient';

describe('retry policy', () => {
  it.each([
    ['sql', 0, false],
    ['read_only', 0, false],
    ['device_unreachable', 0, true],
    ['device_unreachable', 1, true],
    ['device_unreachable', 2, false],
    ['contract_violation', 1, true],
  ] as const)('%s after %i failures retries: %s', (code, vezes, esperado) => {
    expect(naoValeRepetir(vezes, new CvlError(code))).toBe(esperado);
  });

  it('names the hook of a failed query or mutation', () => {
    expect(ondeDaChave(['table', 'a'], 'consulta')).toEqual({
      camada: 'ponte',
      classe: 'useTablePage',
      metodo: 'queryFn',
    });
    expect(ondeDaChave(['outra'], 'consulta').classe).toBe('outra');
    expect(ondeDaChave([1], 'consulta').classe).toBe('useQuery');
    expect(ondeDaChave(['useEditCell'], 'mutacao')).toEqual({
      camada: 'ponte',
      classe: 'useEditCell',
      metodo: 'mutationFn',
    });
    expect(ondeDaChave(undefined, 'mutacao').classe).toBe('useMutation');
  });
});
