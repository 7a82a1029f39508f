import { onlineManager } from '@tanstack/react-query';
import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import { MockRepository } from '../repository/MockRepository';
import { montarAmbiente } from '../test/ajuda';
import { anteciparAparelhos } from '../dados/consultas';
import { useDevices } from './useDevices';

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

  it('takes up the list asked for at start once; the polling asks anew', async () => {
    const repo = new MockRepository();
    const lista = vi.spyOn(repo, 'listDevices');
    anteciparAparelhos(repo);
    expect(lista).toHaveBeenCalledTimes(1);
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => useDevices(), { wrapper });
    await vi.advanceTimersByTimeAsync(100);
    expect(result.current.data).toHaveLength(1);
    expect(lista).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(lista).toHaveBeenCalledTimes(2);
  });
});

describe('useDevices', () => {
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

  it('waits for the list asked for at start when it is answered after the hook mounts', async () => {
    const repo = new MockRepository();
    const [aparelho] = await repo.listDevices();
    let responder: (lista: NonNullable<typeof aparelho>[]) => void = () => undefined;
    const lista = vi.spyOn(repo, 'listDevices').mockImplementationOnce(() => new Promise((ok) => (responder = ok)));
    anteciparAparelhos(repo);
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => useDevices(), { wrapper });
    await new Promise((r) => setTimeout(r, 50));
    expect(result.current.isPending).toBe(true);
    responder([aparelho!]);
    await waitFor(() => expect(result.current.data).toEqual([aparelho]));
    expect(lista).toHaveBeenCalledTimes(1);
  });

  it('starts with the list asked for at start when it was answered before the first render', async () => {
    const repo = new MockRepository();
    const [aparelho] = await repo.listDevices();
    const lista = vi.spyOn(repo, 'listDevices').mockImplementation(async () => [aparelho!]);
    anteciparAparelhos(repo);
    await new Promise((r) => setTimeout(r, 20));
    const { wrapper } = montarAmbiente(repo);
    const vistos: unknown[] = [];
    const { result } = renderHook(
      () => {
        const consulta = useDevices();
        vistos.push(consulta.data);
        return consulta;
      },
      { wrapper },
    );
    // Drawn with the device at once; the hook's first fetch took the same answer up.
    expect(vistos[0]).toEqual([aparelho]);
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(result.current.data).toEqual([aparelho]);
    expect(lista).toHaveBeenCalledTimes(1);
  });

  it('shows a failure of the list asked for at start through the hook, once', async () => {
    const repo = new MockRepository();
    const lista = vi.spyOn(repo, 'listDevices').mockRejectedValueOnce(new CvlError('adb_missing'));
    anteciparAparelhos(repo);
    // Failed before any hook took it up: no unhandled rejection, the hook still gets the error.
    await new Promise((r) => setTimeout(r, 20));
    const onError = vi.fn();
    const { wrapper } = montarAmbiente(repo, onError);
    const { result } = renderHook(() => useDevices(), { wrapper });
    await waitFor(() => expect(result.current.error).toMatchObject({ code: 'adb_missing' }));
    expect(lista).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledTimes(1);
  });

  it('asks nothing while disabled', async () => {
    const repo = new MockRepository();
    const lista = vi.spyOn(repo, 'listDevices');
    const { wrapper } = montarAmbiente(repo);
    const { result } = renderHook(() => useDevices(false), { wrapper });
    await new Promise((r) => setTimeout(r, 100));
    expect(lista).not.toHaveBeenCalled();
    expect(result.current.fetchStatus).toBe('idle');
  });
});
