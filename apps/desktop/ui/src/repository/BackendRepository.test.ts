import { describe, expect, it, vi } from 'vitest';
import { CvlError } from '../erros/CvlError';
import type { Canal } from '../ponte/ponte';
import { BackendRepository } from './BackendRepository';
import type { DatabaseRef, EtapaDeVarredura, EventoDoAssistente } from './contrato';

const REF: DatabaseRef = { deviceId: 'S1', packageId: 'com.a.b', path: 'databases/a.db', sizeBytes: 10, sidecars: [] };
const COLUNA = { name: 'id', type: 'INTEGER', primaryKey: true };

function repositorio(responder: (cmd: string, args: Record<string, unknown>) => unknown) {
  const canais: Canal[] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => responder(cmd, args));
  const repo = new BackendRepository(invoke, () => {
    const canal: Canal = { onmessage: null };
    canais.push(canal);
    return canal;
  });
  return { repo, invoke, canais };
}

async function falhaDe(promessa: Promise<unknown>): Promise<unknown> {
  try {
    await promessa;
  } catch (erro) {
    return erro;
  }
  throw new Error('esperava uma falha');
}

describe('BackendRepository answers', () => {
  it('fills defaults and drops unknown keys', async () => {
    const { repo } = repositorio((cmd) =>
      cmd === 'listar_aparelhos'
        ? [{ id: 'S1', model: 'M', brand: 'B', state: 'device', extra: 1 }]
        : { columns: [COLUNA], rows: [[1]], total: 1, elapsedMs: 0.5 },
    );
    expect(await repo.listDevices()).toEqual([
      { id: 'S1', model: 'M', brand: 'B', state: 'device', platform: 'android' },
    ]);
    expect((await repo.runSql(REF, 'select 1', { offset: 0, limit: 50 })).rowIds).toEqual([]);
  });

  it('accepts integer row ids past 2^53', async () => {
    const grande = 2 ** 60;
    const { repo } = repositorio(() => ({
      columns: [COLUNA],
      rows: [[grande]],
      total: 1,
      elapsedMs: 1,
      rowIds: [grande],
    }));
    expect((await repo.runTableQuery(REF, 't', { offset: 0, limit: 50 })).rowIds).toEqual([grande]);
  });

  it.each([
    ['a bad int64 text', { columns: [COLUNA], rows: [[{ int64: '12a' }]], total: 1, elapsedMs: 1 }],
    ['a fractional total', { columns: [COLUNA], rows: [], total: 1.5, elapsedMs: 1 }],
    ['a fractional row id', { columns: [COLUNA], rows: [], total: 0, elapsedMs: 1, rowIds: [1.5] }],
  ])('fails the whole page with contract_violation on %s', async (_nome, resposta) => {
    const { repo } = repositorio(() => resposta);
    const erro = await falhaDe(repo.runSql(REF, 'select 1', { offset: 0, limit: 1 }));
    expect(erro).toMatchObject({ code: 'contract_violation' });
  });

  it('accepts boolean cells and checks package ids', async () => {
    const { repo } = repositorio(() => [{ name: 't', rowCount: 0, columns: [] }]);
    const local = await repo.openFile('C:\\dados\\a.db');
    expect(local.name).toBe('C:\\dados\\a.db');
    expect(local.ref).toEqual({
      deviceId: 'local',
      packageId: 'local.arquivo',
      path: 'C:\\dados\\a.db',
      sizeBytes: 0,
      sidecars: [],
    });
    const erro = await falhaDe(repo.openDatabase({ ...REF, packageId: 'local' }));
    expect(erro).toMatchObject({ code: 'contract_violation' });
  });

  it.each([
    [null, null],
    [undefined, null],
    ['/tmp/a.db', '/tmp/a.db'],
  ])('pickFile answers %s as %s', async (resposta, esperado) => {
    const { repo } = repositorio(() => resposta);
    expect(await repo.pickFile()).toBe(esperado);
  });

  it('pickFile refuses an empty path', async () => {
    const { repo } = repositorio(() => '');
    expect(await falhaDe(repo.pickFile())).toMatchObject({ code: 'contract_violation' });
  });

  it('turns backend records and shell texts into CvlError', async () => {
    const { repo } = repositorio(() => {
      throw { code: 'sql', details: { message: 'no such table: x' }, origem: 'm.cpp:1' };
    });
    const erro = await falhaDe(repo.listDevices());
    expect(erro).toBeInstanceOf(CvlError);
    expect(erro).toMatchObject({ code: 'sql', origem: 'm.cpp:1' });
    const texto = repositorio(() => {
      throw 'invalid args `tabela` for command `consultar_tabela`';
    });
    expect(await falhaDe(texto.repo.updateCell(REF, 't', 1, 'c', 1))).toMatchObject({ code: 'internal' });
  });

  it('sends the documented argument objects', async () => {
    const { repo, invoke } = repositorio(() => ({ columns: [], rows: [], total: 0, elapsedMs: 0 }));
    await repo.runTableQuery(REF, 'visitas', { offset: 50, limit: 25 });
    await repo.setScreenContext({ ref: null, table: 't', sql: null });
    await repo.updateCell(REF, 't', 7, 'nome', { int64: '9' });
    await repo.updateCell(REF, 't', 7, 'nome', 'novo', { blobBytes: 3 });
    expect(invoke.mock.calls).toEqual([
      ['consultar_tabela', { referencia: REF, tabela: 'visitas', offset: 50, limit: 25, orderBy: null }],
      ['atualizar_contexto', { banco: null, tabela: 't', sqlEmFoco: null }],
      ['escrever_celula', { referencia: REF, tabela: 't', rowId: 7, coluna: 'nome', valor: { int64: '9' } }],
      [
        'escrever_celula',
        { referencia: REF, tabela: 't', rowId: 7, coluna: 'nome', valor: 'novo', valorAnterior: { blobBytes: 3 } },
      ],
    ]);
  });

  it('refuses to write a row id that JSON would round', async () => {
    const { repo, invoke } = repositorio(() => null);
    expect(await falhaDe(repo.updateCell(REF, 't', 2 ** 60, 'c', 1))).toMatchObject({ code: 'invalid_argument' });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('reportError resolves when the command fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { repo } = repositorio(() => {
      throw new Error('fora');
    });
    await expect(
      repo.reportError({
        camada: 'interface',
        classe: '',
        metodo: '',
        motivo: '',
        codigo: null,
        local: null,
        pilha: [],
        fatal: false,
      }),
    ).resolves.toBeUndefined();
  });
});

describe('BackendRepository channels and cancelling', () => {
  it('drops a scan step outside the contract and keeps the later ones', async () => {
    const aviso = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    let canal: Canal | undefined;
    const { repo } = repositorio((_cmd, args) => {
      canal = args.progresso as Canal;
      canal.onmessage?.({ kind: 'package', packageId: 'com.a.b', index: 1, total: 0 });
      canal.onmessage?.({ kind: 'package', packageId: 'com.a.b', index: 1, total: 4 });
      return [];
    });
    const etapas: EtapaDeVarredura[] = [];
    await repo.scanDevice('S1', (e) => etapas.push(e));
    expect(etapas).toEqual([{ kind: 'package', packageId: 'com.a.b', index: 1, total: 4 }]);
    expect(aviso.mock.calls[0]![0]).toBe('[cvl] etapa de progresso fora do contrato, ignorada:');
  });

  it('ask with an aborted signal sends nothing', async () => {
    const { repo, invoke } = repositorio(() => 'ok');
    const controle = new AbortController();
    controle.abort();
    expect(await falhaDe(repo.ask('claude', 'q', undefined, controle.signal))).toMatchObject({ name: 'AbortError' });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('an abort during a question sends cancelar_pergunta once and rejects at once', async () => {
    const pendente = new Promise(() => undefined);
    const invoke = vi.fn((cmd: string) => (cmd === 'perguntar' ? pendente : Promise.resolve(null)));
    const repo = new BackendRepository(invoke, () => ({ onmessage: null }));
    const controle = new AbortController();
    const eventos: EventoDoAssistente[] = [];
    const pergunta = repo.ask('claude', 'q', (e) => eventos.push(e), controle.signal);
    controle.abort();
    controle.abort();
    const erro = await falhaDe(pergunta);
    expect(erro).toMatchObject({ name: 'AbortError', message: 'A consulta foi cancelada' });
    expect(erro).not.toBeInstanceOf(CvlError);
    expect(invoke.mock.calls.filter(([cmd]) => cmd === 'cancelar_pergunta')).toEqual([
      ['cancelar_pergunta', { id: 'claude' }],
    ]);
  });

  it('an abort of a page read rejects with the AbortError, not an internal error', async () => {
    const invoke = vi.fn(() => new Promise(() => undefined));
    const repo = new BackendRepository(invoke, () => ({ onmessage: null }));
    const controle = new AbortController();
    const leitura = repo.runTableQuery(REF, 't', { offset: 0, limit: 1 }, controle.signal);
    controle.abort();
    expect(await falhaDe(leitura)).toMatchObject({ name: 'AbortError' });
  });

  it('passes an AbortError from the bridge through without normalising it', async () => {
    const { repo } = repositorio(() => {
      throw new DOMException('A consulta foi cancelada', 'AbortError');
    });
    expect(await falhaDe(repo.listDevices())).toMatchObject({ name: 'AbortError' });
  });
});
