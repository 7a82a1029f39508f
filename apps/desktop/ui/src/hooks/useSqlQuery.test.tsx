import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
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

describe('a write statement', () => {
  it('runs once: not again by a remount, a refetch or a retry; a read follows the cache', async () => {
    const repo = new MockRepository();
    const sql = vi.spyOn(repo, 'runSql');
    const { wrapper } = montarAmbiente(repo);
    const pedido = { sql: "UPDATE visitas SET loja = 'x'", execucao: 1 };
    const primeira = renderHook(() => useSqlQuery(REF, pedido, { offset: 0, limit: 50 }), { wrapper });
    await waitFor(() => expect(primeira.result.current.isSuccess).toBe(true));
    await primeira.result.current.refetch();
    primeira.unmount();
    const segunda = renderHook(() => useSqlQuery(REF, pedido, { offset: 0, limit: 50 }), { wrapper });
    await waitFor(() => expect(segunda.result.current.isSuccess).toBe(true));
    expect(sql).toHaveBeenCalledTimes(1);

    const leitura = renderHook(
      () => useSqlQuery(REF, { sql: 'SELECT * FROM visitas', execucao: 1 }, { offset: 0, limit: 50 }),
      { wrapper },
    );
    await waitFor(() => expect(leitura.result.current.isSuccess).toBe(true));
    await leitura.result.current.refetch();
    expect(sql).toHaveBeenCalledTimes(3);
  });

  it('that fails is not retried, and a write cut off by an unmount is not sent again', async () => {
    const repo = new MockRepository();
    let soltar: () => void = () => undefined;
    const sql = vi
      .spyOn(repo, 'runSql')
      .mockRejectedValueOnce(new CvlError('device_unreachable'))
      .mockImplementation(
        () =>
          new Promise(
            (resolve) => (soltar = () => resolve({ columns: [], rows: [], rowIds: [], total: 1, elapsedMs: 1 })),
          ),
      );
    const { wrapper } = montarAmbiente(repo);
    const falha = renderHook(
      () => useSqlQuery(REF, { sql: 'DELETE FROM visitas', execucao: 1 }, { offset: 0, limit: 50 }),
      { wrapper },
    );
    await waitFor(() => expect(falha.result.current.isError).toBe(true));
    expect(sql).toHaveBeenCalledTimes(1);

    const pedido = { sql: 'DELETE FROM visitas', execucao: 2 };
    const cortada = renderHook(() => useSqlQuery(REF, pedido, { offset: 0, limit: 50 }), { wrapper });
    await waitFor(() => expect(sql).toHaveBeenCalledTimes(2));
    cortada.unmount();
    const outra = renderHook(() => useSqlQuery(REF, pedido, { offset: 0, limit: 50 }), { wrapper });
    soltar();
    await waitFor(() => expect(outra.result.current.data?.total).toBe(1));
    expect(sql).toHaveBeenCalledTimes(2);
  });
});
