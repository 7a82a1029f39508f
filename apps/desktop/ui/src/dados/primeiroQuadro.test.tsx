import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { MockRepository } from '../repository/MockRepository';
import { iniciarTraducoes } from '../test/ajuda';
import {
  depoisDoPrimeiroQuadro,
  ESPERA_MAXIMA_MS,
  segurarAteOPrimeiroQuadro,
  soltarDepoisDoQuadro,
} from './primeiroQuadro';

beforeAll(() => iniciarTraducoes());

let soltarNoFim: (() => void) | null = null;
afterEach(() => {
  soltarNoFim?.();
  soltarNoFim = null;
  vi.useRealTimers();
});

function segurar() {
  soltarNoFim = segurarAteOPrimeiroQuadro();
  return soltarNoFim;
}

describe('calls held for the first frame', () => {
  it('go at once when nothing holds them, and once released when the start does', async () => {
    const chamar = vi.fn(() => Promise.resolve('ok'));
    await expect(depoisDoPrimeiroQuadro(chamar)).resolves.toBe('ok');
    expect(chamar).toHaveBeenCalledTimes(1);

    const soltar = segurar();
    const segura = depoisDoPrimeiroQuadro(chamar);
    await Promise.resolve();
    expect(chamar).toHaveBeenCalledTimes(1);
    soltar();
    await expect(segura).resolves.toBe('ok');
    expect(chamar).toHaveBeenCalledTimes(2);
    // Released, later calls go at once again, and a second release changes nothing.
    soltar();
    void depoisDoPrimeiroQuadro(chamar);
    expect(chamar).toHaveBeenCalledTimes(3);
  });

  it('are released after the frame that follows the next one, or after the longest wait when no frame comes', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    const comQuadros = vi.fn();
    soltarDepoisDoQuadro(comQuadros);
    vi.advanceTimersToNextFrame();
    expect(comQuadros).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(comQuadros).toHaveBeenCalledTimes(1);
    // The longest wait, cleared, does not release again.
    vi.advanceTimersByTime(ESPERA_MAXIMA_MS);
    expect(comQuadros).toHaveBeenCalledTimes(1);

    // A hidden window draws no frame.
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const semQuadros = vi.fn();
    soltarDepoisDoQuadro(semQuadros);
    vi.advanceTimersByTime(ESPERA_MAXIMA_MS - 1);
    expect(semQuadros).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(semQuadros).toHaveBeenCalledTimes(1);
    vi.unstubAllGlobals();
  });

  it('leave the first screen to show the device alone, and all go out once released', async () => {
    const repo = new MockRepository();
    const chamadas = [
      'checkUpdate',
      'listAssistants',
      'scanDevice',
      'setScreenContext',
      'setVisibleDatabases',
    ] as const;
    const espias = chamadas.map((nome) => vi.spyOn(repo, nome));
    const soltar = segurar();
    render(<App repository={repo} />);
    await screen.findByText('Samsung Galaxy S23');
    // The device list's own polling and the rest of the screen's work go on; only these calls wait.
    await new Promise((pronto) => setTimeout(pronto, 50));
    expect(espias.map((e) => e.mock.calls.length)).toEqual([0, 0, 0, 0, 0]);
    soltar();
    await waitFor(() => expect(espias.map((e) => e.mock.calls.length > 0)).toEqual([true, true, true, true, true]));
    await screen.findByRole('columnheader', { name: /loja/ });
    expect(espias.slice(0, 3).map((e) => e.mock.calls.length)).toEqual([1, 1, 1]);
  });
});
