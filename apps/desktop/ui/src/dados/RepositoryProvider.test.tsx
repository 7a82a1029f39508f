import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useRepository } from './RepositoryProvider';

describe('useRepository', () => {
  it('useRepository outside a provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useRepository())).toThrow(
      'useRepository precisa de um RepositoryProvider acima na arvore.',
    );
  });
});
