import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BANCOS } from '../repository/amostra';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { useSqlQuery } from './useSqlQuery';

const REF = BANCOS[0]!.ref;

describe('useSqlQuery', () => {
  it('running the same SQL twice executes it twice', async () => {
    const repo = new MockRepository();
    const sql = vi.spyOn(repo, 'runSql');
    const { wrapper } = montarAmbiente(repo);
    const { result, rerender } = renderHook(
      ({ execucao }) => useSqlQuery(REF, { sql: 'SELECT * FROM visitas', execucao }, { offset: 0, limit: 50 }),
      { wrapper, initialProps: { execucao: 1 } },
    );
    await waitFor(() => expect(result.current.data?.total).toBe(19));
    rerender({ execucao: 2 });
    await waitFor(() => expect(sql).toHaveBeenCalledTimes(2));
  });

});
