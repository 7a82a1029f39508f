import { onlineManager } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { APARELHO, BANCOS } from '../repository/amostra';
import type { Page } from '../repository/contrato';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { chaves } from './chaves';
import { guardarLargura, larguraGuardada, larguraInicial, LARGURA_DO_CHAT, limitar } from './larguraDoChat';
import { naoValeRepetir, ondeDaChave } from './queryClient';
import { useRepository } from './RepositoryProvider';
import { useBancosVisiveis } from './useBancosVisiveis';
import { useContextoDaTela } from './useContextoDaTela';
import { useDevices } from './useDevices';
import { trocarCelula, useEditCell } from './useEditCell';
import { usePerguntar } from './usePerguntar';
import { useScan } from './useScan';
import { useAssistentes } from './useAssistentes';
import { useConectar } from './useConectar';
import { useOpenFile } from './useOpenFile';
import { useSqlQuery } from './useSqlQuery';
import { useTablePage } from './useTablePage';

const REF = BANCOS[0]!.ref;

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
    expect(ondeDaChave(['table', 'a'], 'consulta')).toEqual({ camada: 'ponte', classe: 'useTablePage', metodo: 'queryFn' });
    expect(ondeDaChave(['outra'], 'consulta').classe).toBe('outra');
    expect(ondeDaChave([1], 'consulta').classe).toBe('useQuery');
    expect(ondeDaChave(['useEditCell'], 'mutacao')).toEqual({ camada: 'ponte', classe: 'useEditCell', metodo: 'mutationFn' });
    expect(ondeDaChave(undefined, 'mutacao').classe).toBe('useMutation');
  });
});

describe('query hooks with fake timers', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  it('retries a device_unreachable failure twice, 1 s and 2 s apart, then reports it once', async () => {
    const repo = new MockRepository();
    const instantes: number[] = [];
    vi.spyOn(repo, 'listDevices').mockImplementation(async () => {
      instantes.push(Date.now());
      throw new CvlError('device_unreachable');
    });
    const onError = vi.fn();
    const { wrapper } = montarAmbiente(repo, onError);
    const { result } = renderHook(() => useDevices(), { wrapper });
    await vi.advanceTimersByTimeAsync(3500);
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(instantes).toHaveLength(3);
    expect(instantes[1]! - instantes[0]!).toBeGreaterThanOrEqual(1000);
    expect(instantes[2]! - instantes[1]!).toBeGreaterThanOrEqual(2000);
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onError.mock.calls[0]![1]).toEqual({ camada: 'ponte', classe: 'useDevices', metodo: 'queryFn' });
  });

  it('polls the device list every 2 s', async () => {
    const repo = new MockRepository();
    const lista = vi.spyOn(repo, 'listDevices');
    const { wrapper } = montarAmbiente(repo);
    renderHook(() => useDevices(), { wrapper });
    await vi.advanceTimersByTimeAsync(100);
    expect(lista).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(4100);
    expect(lista).toHaveBeenCalledTimes(3);
  });
});

describe('data hooks', () => {
  it('a scan keeps its last progress for the current device', async () => {
    const { wrapper } = montarAmbiente();
    const { result } = renderHook(() => useScan(APARELHO.id), { wrapper });
    expect(result.current.varrendo).toBe(true);
    await waitFor(() => expect(result.current.data).toHaveLength(4));
    expect(result.current.progresso).toEqual({ kind: 'package', packageId: 'io.sample.notas', index: 4, total: 4 });
    expect(result.current.varrendo).toBe(false);
  });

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

  it('a cell edit is shown at once and rolled back exactly when it fails', async () => {
    const repo = new MockRepository();
    const { wrapper, cliente } = montarAmbiente(repo);
    const pagina: Page = {
      columns: [
        { name: 'id', type: 'INTEGER', primaryKey: true },
        { name: 'nome', type: 'TEXT', primaryKey: false },
      ],
      rows: [
        [1, 'a'],
        [2, 'b'],
      ],
      rowIds: [1, 2],
      total: 2,
      elapsedMs: 1,
    };
    const chave = chaves.pagina(REF, 'visitas', 0, 50, null);
    cliente.setQueryData(chave, pagina);
    let falhar: (erro: unknown) => void = () => undefined;
    vi.spyOn(repo, 'updateCell').mockImplementation(() => new Promise((_r, rej) => (falhar = rej)));
    const { result } = renderHook(() => useEditCell(REF, 'visitas'), { wrapper });
    act(() => result.current.mutate({ rowId: 2, column: 'nome', value: 'novo' }));
    await waitFor(() => expect(cliente.getQueryData<Page>(chave)?.rows[1]).toEqual([2, 'novo']));
    act(() => falhar(new CvlError('database_locked')));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(cliente.getQueryData(chave)).toEqual(pagina);
  });

  it('trocarCelula leaves a page without that row or column as it was', () => {
    const pagina: Page = { columns: [{ name: 'a', type: 'TEXT', primaryKey: false }], rows: [['x']], rowIds: [5], total: 1, elapsedMs: 0 };
    expect(trocarCelula(pagina, { rowId: 6, column: 'a', value: 'y' })).toBe(pagina);
    expect(trocarCelula(pagina, { rowId: 5, column: 'b', value: 'y' })).toBe(pagina);
    expect(trocarCelula(pagina, { rowId: 5, column: 'a', value: 'y' }).rows).toEqual([['y']]);
  });

  it('sends the screen context once, and not again for another device with the same package and path', async () => {
    const repo = new MockRepository();
    const envio = vi.spyOn(repo, 'setScreenContext');
    const { wrapper } = montarAmbiente(repo);
    const { rerender } = renderHook(({ contexto }) => useContextoDaTela(contexto), {
      wrapper,
      initialProps: { contexto: { ref: null, table: null, sql: null } as Parameters<typeof useContextoDaTela>[0] },
    });
    expect(envio).toHaveBeenCalledTimes(1);
    rerender({ contexto: { ref: REF, table: 'visitas', sql: null } });
    rerender({ contexto: { ref: { ...REF, deviceId: 'outro' }, table: 'visitas', sql: null } });
    expect(envio).toHaveBeenCalledTimes(2);
  });

  it('publishes the visible databases at the first render and on change', async () => {
    const repo = new MockRepository();
    const { wrapper } = montarAmbiente(repo);
    const { rerender } = renderHook(({ refs }) => useBancosVisiveis(refs), { wrapper, initialProps: { refs: [REF] } });
    expect(repo.bancosVisiveis).toEqual([REF]);
    rerender({ refs: [] });
    await waitFor(() => expect(repo.bancosVisiveis).toEqual([]));
  });

  it('questions to two assistants run apart, and a cancel is not stored as an error', async () => {
    const pendentes = new Map<string, { signal: AbortSignal | undefined }>();
    const repo = new MockRepository();
    vi.spyOn(repo, 'ask').mockImplementation((id, _q, _e, signal) => {
      pendentes.set(id, { signal });
      return new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new DOMException('x', 'AbortError'))));
    });
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => usePerguntar(() => undefined), { wrapper });
    let primeira: Promise<string> = Promise.resolve('');
    act(() => {
      primeira = result.current.perguntar('claude', 'a').catch(() => 'cancelada');
      void result.current.perguntar('gemini', 'b').catch(() => undefined);
    });
    await waitFor(() => expect(result.current.pensando('claude') && result.current.pensando('gemini')).toBe(true));
    act(() => result.current.cancelar('claude'));
    expect(await primeira).toBe('cancelada');
    await waitFor(() => expect(result.current.pensando('claude')).toBe(false));
    expect(result.current.pensando('gemini')).toBe(true);
    expect(result.current.erro('claude')).toBeNull();
    expect(result.current.pensando(null)).toBe(false);
  });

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

  it('a cancelled file dialog opens nothing', async () => {
    const repo = new MockRepository();
    vi.spyOn(repo, 'pickFile').mockResolvedValue(null);
    const abrir = vi.spyOn(repo, 'openFile');
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => useOpenFile(), { wrapper });
    await act(async () => expect(await result.current.mutateAsync()).toBeNull());
    expect(abrir).not.toHaveBeenCalled();
  });

  it('connecting an assistant reloads the list, also after a failure', async () => {
    const repo = new MockRepository();
    const lista = vi.spyOn(repo, 'listAssistants');
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => ({ lista: useAssistentes(), conectar: useConectar() }), { wrapper });
    await waitFor(() => expect(result.current.lista.data).toHaveLength(3));
    await act(() => result.current.conectar.mutateAsync('gemini'));
    await waitFor(() => expect(result.current.lista.data?.[2]!.vinculo.estado).toBe('vinculada'));
    vi.spyOn(repo, 'connectAssistant').mockRejectedValue(new CvlError('assistant_failed'));
    const antes = lista.mock.calls.length;
    await act(() => result.current.conectar.mutateAsync('claude').catch(() => undefined));
    await waitFor(() => expect(lista.mock.calls.length).toBeGreaterThan(antes));
  });

  it('calls the backend while the browser believes it is offline', async () => {
    onlineManager.setOnline(false);
    try {
      const { wrapper } = montarAmbiente();
      const { result } = renderHook(() => useDevices(), { wrapper });
      await waitFor(() => expect(result.current.data).toHaveLength(1));
    } finally {
      onlineManager.setOnline(true);
    }
  });

  it('useRepository outside a provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useRepository())).toThrow('useRepository precisa de um RepositoryProvider acima na arvore.');
  });
});

describe('chat width', () => {
  it.each([
    [null, 360],
    ['  ', 360],
    ['abc', 360],
    ['1000', 720],
    ['100', 280],
    ['300.6', 301],
  ])('stored %j starts at %i', (guardada, esperada) => expect(larguraInicial(LARGURA_DO_CHAT, guardada)).toBe(esperada));

  it('stores the clamped width', () => {
    guardarLargura(LARGURA_DO_CHAT, 900.2);
    expect(larguraGuardada(LARGURA_DO_CHAT)).toBe('720');
    expect(limitar(LARGURA_DO_CHAT, 500.4)).toBe(500);
  });
});
