import { describe, expect, it, vi } from 'vitest';
import { criarPonte, dentroDoShell, type PostMessage } from './ponte';

type Postada = Parameters<PostMessage>[0];

function montar() {
  const postadas: Postada[] = [];
  const ponte = criarPonte((m) => postadas.push(m));
  return { ponte, postadas };
}

describe('command bridge', () => {
  it('posts {id, cmd, args} with ids unique per page load and settles by id', async () => {
    const { ponte, postadas } = montar();
    const a = ponte.invoke('listar_aparelhos', {});
    const b = ponte.invoke('abrir_banco', { referencia: { path: 'x' } });
    expect(postadas.map((p) => p.cmd)).toEqual(['listar_aparelhos', 'abrir_banco']);
    expect(new Set(postadas.map((p) => p.id)).size).toBe(2);
    ponte.entregar('resposta', { id: postadas[1]!.id, ok: [1] });
    ponte.entregar('resposta', JSON.stringify({ id: postadas[0]!.id, err: { code: 'timeout' } }));
    await expect(b).resolves.toEqual([1]);
    await expect(a).rejects.toEqual({ code: 'timeout' });
  });

  it('sends channels as {__cvl_canal: N} and hands messages over in send order', async () => {
    const aviso = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { ponte, postadas } = montar();
    const canal = ponte.criarCanal();
    const recebidas: unknown[] = [];
    canal.onmessage = (m) => recebidas.push(m);
    const chamada = ponte.invoke('varrer_aparelho', { deviceId: 'X', progresso: canal });
    const { id, args } = postadas[0]!;
    const numero = (args.progresso as { __cvl_canal: number }).__cvl_canal;
    expect(args).toEqual({ deviceId: 'X', progresso: { __cvl_canal: numero } });

    ponte.entregar('canal', { canal: numero, indice: 2, msg: 'c' });
    ponte.entregar('canal', { canal: numero, indice: 0, msg: 'a' });
    expect(recebidas).toEqual(['a']);
    ponte.entregar('canal', { canal: numero, indice: 1, msg: 'b' });
    ponte.entregar('canal', { canal: numero, indice: 1, msg: 'duplicada' });
    expect(recebidas).toEqual(['a', 'b', 'c']);

    ponte.entregar('resposta', { id, ok: [] });
    await chamada;
    ponte.entregar('canal', { canal: numero, indice: 3, msg: 'tarde' });
    expect(recebidas).toEqual(['a', 'b', 'c']);
    expect(aviso).toHaveBeenCalledTimes(1);
  });

  it('hands held messages over before the answer settles the call', async () => {
    const { ponte, postadas } = montar();
    const canal = ponte.criarCanal();
    const recebidas: unknown[] = [];
    canal.onmessage = (m) => recebidas.push(m);
    const chamada = ponte.invoke('perguntar', { eventos: canal }).then(() => [...recebidas]);
    const numero = (postadas[0]!.args.eventos as { __cvl_canal: number }).__cvl_canal;
    ponte.entregar('canal', { canal: numero, indice: 1, msg: 'segunda' });
    ponte.entregar('resposta', { id: postadas[0]!.id, ok: 'fim' });
    await expect(chamada).resolves.toEqual(['segunda']);
  });

  it('ignores deliveries it cannot place', () => {
    const aviso = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { ponte } = montar();
    ponte.entregar('resposta', { id: 99, ok: 1 });
    ponte.entregar('canal', { canal: 7, indice: 0, msg: 1 });
    ponte.entregar('resposta', 'not json');
    expect(aviso).toHaveBeenCalledTimes(3);
  });

  it('rejects when posting fails', async () => {
    const ponte = criarPonte(() => {
      throw new Error('sem manipulador');
    });
    await expect(ponte.invoke('x', {})).rejects.toBe('sem manipulador');
  });

  it('tells whether the page runs inside the shell', () => {
    expect(dentroDoShell(window)).toBe(false);
    const janela = { webkit: { messageHandlers: { cvl: { postMessage: () => undefined } } } } as unknown as Window;
    expect(dentroDoShell(janela)).toBe(true);
  });
});
