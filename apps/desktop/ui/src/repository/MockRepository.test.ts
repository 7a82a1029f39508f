import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { APARELHO, BANCOS, LINHAS_FIXAS, TABELA_FIXA } from './amostra';
import type { EtapaDeVarredura } from './contrato';
import { generatedDatetime, generatedText, generateRows, hashSeed } from './geracao';
import { MockRepository } from './MockRepository';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Runs the delays out; the outcome is taken first so that a rejection is never left unhandled.
async function resolver<T>(promessa: Promise<T>): Promise<T> {
  const desfecho = promessa.then(
    (valor) => ({ ok: true as const, valor }),
    (erro: unknown) => ({ ok: false as const, erro }),
  );
  await vi.runAllTimersAsync();
  const fim = await desfecho;
  if (fim.ok) return fim.valor;
  throw fim.erro;
}

const PRIMEIRO = BANCOS[0]!.ref;
const PAGINA = { offset: 0, limit: 50 };

describe('sample data', () => {
  it('keeps the counts the screens rely on', () => {
    expect(BANCOS).toHaveLength(8);
    for (const banco of BANCOS) {
      expect(banco.ref.sizeBytes).toBeGreaterThanOrEqual(24_576);
      expect(banco.ref.sizeBytes).toBeLessThanOrEqual(774_144);
      expect(banco.tables.length).toBeGreaterThanOrEqual(2);
      expect(banco.tables.length).toBeLessThanOrEqual(11);
      for (const tabela of banco.tables) {
        expect(tabela.rowCount).toBeGreaterThanOrEqual(1);
        expect(tabela.rowCount).toBeLessThanOrEqual(38);
        expect(tabela.columns.length).toBeLessThanOrEqual(5);
      }
    }
    expect(LINHAS_FIXAS).toHaveLength(19);
    expect(LINHAS_FIXAS.slice(12)).toEqual(LINHAS_FIXAS.slice(0, 7));
    expect(APARELHO.id).toHaveLength(10);
  });

  it('generates the same rows every time', () => {
    expect(hashSeed('a')).toBe(0xe40c292c);
    expect(generatedText(0)).toBe('Loja loja');
    expect(generatedText(21)).toBe('Produto produto');
    expect(generatedDatetime(0)).toBe('2025-01-01T00:00:00.000Z');
    const tabela = BANCOS[0]!.tables[1]!;
    const linhas = generateRows(tabela);
    expect(linhas).toEqual(generateRows(tabela));
    expect(linhas[6]![1]).toBeNull();
    expect(linhas[0]![0]).toBe(1);
  });
});

describe('MockRepository', () => {
  it('scans with progress and groups by application', async () => {
    const repo = new MockRepository();
    const etapas: EtapaDeVarredura[] = [];
    const apps = await resolver(repo.scanDevice(APARELHO.id, (e) => etapas.push(e)));
    expect(apps).toHaveLength(4);
    expect(etapas[0]).toEqual({ kind: 'starting', databases: 8 });
    expect(etapas.slice(1).map((e) => (e.kind === 'package' ? [e.index, e.total] : null))).toEqual([
      [1, 4],
      [2, 4],
      [3, 4],
      [4, 4],
    ]);
  });

  it('fails a scan of another device and can be aborted', async () => {
    const repo = new MockRepository();
    await expect(resolver(repo.scanDevice('outro'))).rejects.toMatchObject({
      code: 'device_unreachable',
      details: { device: 'outro' },
    });
    const controle = new AbortController();
    const varredura = repo.scanDevice(APARELHO.id, undefined, controle.signal);
    controle.abort();
    await expect(varredura).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('sorts the fixed table and overlays edits on every row with the same id', async () => {
    const repo = new MockRepository();
    const desc = await resolver(
      repo.runTableQuery(PRIMEIRO, TABELA_FIXA.name, { ...PAGINA, orderBy: { column: 'id', direction: 'desc' } }),
    );
    expect(desc.rows[0]![0]).toBe(12);
    expect(desc.total).toBe(19);
    await resolver(repo.updateCell(PRIMEIRO, TABELA_FIXA.name, 3, 'loja', 'Nova'));
    const pagina = await resolver(repo.runTableQuery(PRIMEIRO, TABELA_FIXA.name, PAGINA));
    const editadas = pagina.rows.filter((linha) => linha[1] === 'Nova').map((linha) => linha[0]);
    expect(editadas).toEqual([3, 3]);
    const sql = await resolver(repo.runSql(PRIMEIRO, 'SELECT * FROM visitas', PAGINA));
    expect(sql.rows.some((linha) => linha[1] === 'Nova')).toBe(false);
    expect(sql.rowIds).toEqual([]);
  });

  it('leaves a generated table in order when the sort column is unknown', async () => {
    const repo = new MockRepository();
    const tabela = BANCOS[2]!.tables[0]!;
    const semOrdem = await resolver(repo.runTableQuery(PRIMEIRO, tabela.name, PAGINA));
    const desconhecida = await resolver(
      repo.runTableQuery(PRIMEIRO, tabela.name, { ...PAGINA, orderBy: { column: 'nada', direction: 'desc' } }),
    );
    expect(desconhecida.rows).toEqual(semOrdem.rows);
    expect(semOrdem.rowIds).toEqual(semOrdem.rows.map((_l, i) => i + 1));
  });

  it.each([
    ['an UPDATE answers total 1 and no rows', 'UPDATE x SET a = 1', { total: 1, rows: [] }],
    [
      'an unknown bracketed name fails',
      'SELECT * FROM [nada]',
      { code: 'sql', details: { message: 'no such table: nada' } },
    ],
    ['no table after from fails with ?', 'SELECT 1', { code: 'sql', details: { message: 'no such table: ?' } }],
  ])('runSql: %s', async (_nome, sql, esperado) => {
    const repo = new MockRepository();
    const resultado = await resolver(repo.runSql(PRIMEIRO, sql, PAGINA).catch((e: unknown) => e));
    expect(resultado).toMatchObject(esperado);
  });

  it.each([
    ['no such table', 'nada', 'id', 1, { code: 'sql', details: { message: 'no such table: nada' } }],
    ['no such column', 'visitas', 'nada', 1, { code: 'sql', details: { message: 'no such column: nada' } }],
    [
      'text into INTEGER',
      'visitas',
      'id',
      'x',
      { code: 'invalid_argument', details: { column: 'id', expected: 'INTEGER' } },
    ],
  ])('updateCell: %s', async (_nome, tabela, coluna, valor, esperado) => {
    const repo = new MockRepository();
    await expect(resolver(repo.updateCell(PRIMEIRO, tabela, 1, coluna, valor))).rejects.toMatchObject(esperado);
  });

  it('offers an update only with the option', async () => {
    const sem = new MockRepository();
    expect(await sem.checkUpdate()).toBeNull();
    await expect(sem.installUpdate()).rejects.toMatchObject({ code: 'update_failed' });
    const com = new MockRepository({ atualizacao: '2.0.0' });
    expect(await com.checkUpdate()).toEqual({ version: '2.0.0' });
    await expect(com.installUpdate()).resolves.toBeUndefined();
  });

  it('answers a question with the sample events, then the final one', async () => {
    const repo = new MockRepository();
    const tipos: string[] = [];
    const resposta = await resolver(repo.ask('claude', 'q', (e) => tipos.push(e.kind)));
    expect(tipos).toEqual(['ferramenta', 'retorno', 'ferramenta', 'retorno', 'final']);
    expect(resposta).toMatch(/```sql[\s\S]*```$/);
    await expect(repo.ask('codex', 'q')).rejects.toMatchObject({
      code: 'invalid_argument',
      details: { assistente: 'codex' },
    });
  });

  it('opens a local file under the local reference', async () => {
    const repo = new MockRepository();
    const caminho = await resolver(repo.pickFile());
    const banco = await resolver(repo.openFile(caminho!));
    expect(banco.ref.deviceId).toBe('local');
    expect(banco.name).toBe('exemplo.db');
  });
});
