import { afterEach, describe, expect, it } from 'vitest';
import { BackendRepository } from './BackendRepository';
import { createRepository } from './createRepository';
import { MockRepository } from './MockRepository';

interface JanelaComShell {
  webkit?: unknown;
  __cvl_entregar?: (tipo: string, dados: unknown) => void;
}

const janela = window as unknown as JanelaComShell;

afterEach(() => {
  delete janela.webkit;
});

describe('createRepository', () => {
  it('uses the sample data outside the shell', () => {
    expect(createRepository()).toBeInstanceOf(MockRepository);
  });

  it('uses the backend through the shell bridge when the message handler is present', async () => {
    const postadas: Array<{ id: number; cmd: string; args: Record<string, unknown> }> = [];
    janela.webkit = { messageHandlers: { cvl: { postMessage: (m: (typeof postadas)[number]) => postadas.push(m) } } };
    const repositorio = createRepository();
    expect(repositorio).toBeInstanceOf(BackendRepository);
    const aparelhos = repositorio.listDevices();
    await Promise.resolve();
    expect(postadas).toEqual([{ id: expect.any(Number), cmd: 'listar_aparelhos', args: {} }]);
    janela.__cvl_entregar!(
      'resposta',
      JSON.stringify({
        id: postadas[0]!.id,
        ok: [{ id: 'emulator-5554', model: 'Pixel', brand: 'Google', state: 'device' }],
      }),
    );
    expect(await aparelhos).toEqual([
      { id: 'emulator-5554', model: 'Pixel', brand: 'Google', state: 'device', platform: 'android' },
    ]);
  });
});
