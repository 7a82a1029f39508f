import { renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { BANCOS } from '../repository/amostra';
import { montarAmbiente } from '../test/ajuda';
import { useTablePage } from './useTablePage';

const REF = BANCOS[0]!.ref;

describe('useTablePage', () => {
  it('keeps the old rows while another sort of the same table loads, but not for another table', async () => {
    const { wrapper } = montarAmbiente();
    const { result, rerender } = renderHook(
      ({ table, direction }: { table: string; direction: 'asc' | 'desc' }) =>
        useTablePage(REF, table, { offset: 0, limit: 50, orderBy: { column: 'id', direction } }),
      { wrapper, initialProps: { table: 'visitas', direction: 'asc' } },
    );
    await waitFor(() => expect(result.current.data?.rows[0]![0]).toBe(1));
    rerender({ table: 'visitas', direction: 'desc' });
    expect(result.current.isPlaceholderData).toBe(true);
    expect(result.current.data?.rows[0]![0]).toBe(1);
    await waitFor(() => expect(result.current.data?.rows[0]![0]).toBe(12));
    rerender({ table: 'lojas', direction: 'desc' });
    expect(result.current.data).toBeUndefined();
  });
});
