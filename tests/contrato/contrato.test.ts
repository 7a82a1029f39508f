// The contract between the two halves: the window's own repository, bridge and answer rules against the
// real backend (cvl-harness) on real SQLite files and the fake adb. Every answer and every channel message
// must pass the window's rules unchanged: a rule that would drop a key the backend sends, or fill in a key
// the backend left out, is a drift just as much as a failed parse.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';

import { CvlError } from '../../apps/desktop/ui/src/erros/CvlError';
import { normalizarErro } from '../../apps/desktop/ui/src/erros/normalizarErro';
import { criarPonte, type Ponte } from '../../apps/desktop/ui/src/ponte/ponte';
import { BackendRepository } from '../../apps/desktop/ui/src/repository/BackendRepository';
import { COMANDOS as COMANDOS_DA_JANELA } from '../../apps/desktop/ui/src/repository/comandos';
import type { DatabaseRef } from '../../apps/desktop/ui/src/repository/contrato';
import {
  APARELHO,
  assistenteFalsoToml,
  ClienteRpc,
  Harness,
  PACOTE,
  referenciaLocal,
  sqlite,
} from '../peer/harness.mjs';

// Every command of the window's command map, and the one that gives an assistant its client configuration.
const COMANDOS = [...Object.keys(COMANDOS_DA_JANELA), 'configuracao_mcp'];

// What a command not in this build answers instead of running.
const INDISPONIVEL = /is not available in this build|state not managed for field/;

interface Resposta {
  cmd: string;
  ok?: unknown;
  err?: unknown;
}

interface Ligado {
  harness: Harness;
  ponte: Ponte;
  repo: BackendRepository;
  // Every answer by call id and every channel message by channel, as the backend wrote them.
  respostas: Map<number, Resposta>;
  mensagens: Map<number, unknown[]>;
  chamados: Set<string>;
}

const NOTAS = `
CREATE TABLE notas (
  id INTEGER PRIMARY KEY,
  titulo TEXT NOT NULL,
  peso REAL,
  anexo BLOB,
  criada DATETIME,
  contagem NUMERIC,
  outro
);
INSERT INTO notas VALUES (1, 'primeira', 1.5, x'00ff10', '2024-01-02 03:04:05', 7, NULL);
INSERT INTO notas VALUES (2, 'grande', 9e999, NULL, NULL, 9007199254740993, 'x');
INSERT INTO notas VALUES (3, 'terceira', -0.25, x'', NULL, -9223372036854775808, 3);
CREATE TABLE vazia (k TEXT);
`;

function ligar(): Ligado {
  const harness = new Harness();
  const dados = harness.criarAparelho();
  sqlite(join(dados, 'databases', 'notas.db'), NOTAS);
  mkdirSync(join(dados, 'files'), { recursive: true });
  writeFileSync(join(dados, 'files', 'nao-e-banco.db'), 'texto comum');

  const respostas = new Map<number, Resposta>();
  const mensagens = new Map<number, unknown[]>();
  const chamados = new Set<string>();
  const ponte = criarPonte((mensagem) => {
    respostas.set(mensagem.id, { cmd: mensagem.cmd });
    chamados.add(mensagem.cmd);
    harness.processo.stdin.write(`${JSON.stringify(mensagem)}\n`);
  });
  harness.aoLer = (linha: Record<string, unknown>) => {
    if (typeof linha.canal === 'number') {
      const lista = mensagens.get(linha.canal) ?? [];
      lista.push(linha.msg);
      mensagens.set(linha.canal, lista);
      ponte.entregar('canal', linha);
      return;
    }
    const resposta = respostas.get(linha.id as number);
    if (resposta) Object.assign(resposta, 'ok' in linha ? { ok: linha.ok } : { err: linha.err });
    ponte.entregar('resposta', linha);
  };
  // The fake assistant runs the script of the file named here, written by the case that asks.
  harness.iniciar([], { CVL_FALSO_ROTEIRO: join(harness.raiz, 'roteiro.jsonl') });
  return { harness, ponte, repo: new BackendRepository(ponte.invoke, ponte.criarCanal), respostas, mensagens, chamados };
}

// The backend's answer to the last call of a command, as it was written.
function bruta(l: Ligado, cmd: string): Resposta {
  const todas = [...l.respostas.values()].filter((r) => r.cmd === cmd);
  const ultima = todas.at(-1);
  if (!ultima) throw new Error(`nenhuma chamada de ${cmd}`);
  return ultima;
}

type Contexto = { skip(nota?: string): void };

// A command not in this build skips its case; any other failure is the test's.
function pularSeIndisponivel(ctx: Contexto, erro: unknown): void {
  if (erro instanceof CvlError && erro.code === 'internal' && INDISPONIVEL.test(String(erro.details.message))) {
    ctx.skip(String(erro.details.message));
  }
}

async function ouPular<T>(ctx: Contexto, chamada: Promise<T>): Promise<T> {
  try {
    return await chamada;
  } catch (erro) {
    pularSeIndisponivel(ctx, erro);
    throw erro;
  }
}

// The answer, or the failure as the window reads it (a command not in this build skips the case).
async function valorOuFalha<T>(ctx: Contexto, chamada: Promise<T>): Promise<T | CvlError> {
  try {
    return await chamada;
  } catch (erro) {
    pularSeIndisponivel(ctx, erro);
    expect(erro).toBeInstanceOf(CvlError);
    return erro as CvlError;
  }
}

async function falhaDe(chamada: Promise<unknown>, ctx?: Contexto): Promise<CvlError> {
  try {
    await chamada;
  } catch (erro) {
    if (ctx) pularSeIndisponivel(ctx, erro);
    expect(erro).toBeInstanceOf(CvlError);
    return erro as CvlError;
  }
  throw new Error('a chamada deveria ter falhado');
}

let l: Ligado;
let avisos: unknown[][];
let ref: DatabaseRef;
let local: string;

beforeAll(async () => {
  l = ligar();
  local = join(l.harness.raiz, 'local.db');
  sqlite(local, "CREATE TABLE itens (id INTEGER PRIMARY KEY, nome TEXT); INSERT INTO itens VALUES (1, 'um');");
});

afterAll(async () => {
  await l.harness.encerrar();
});

beforeEach(() => {
  avisos = [];
  const avisar = console.warn;
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => {
    avisos.push(args);
    avisar(...args);
  });
});

afterEach(() => {
  // The window drops a channel message that fails its rule with a "[cvl]" warning: that is a drift too.
  expect(avisos.filter((a) => String(a[0]).startsWith('[cvl]'))).toEqual([]);
});

describe('devices and scan', () => {
  it('lists the fake device exactly as the window reads it', async () => {
    const aparelhos = await l.repo.listDevices();
    expect(aparelhos).toEqual([{ id: APARELHO, model: 'Pixel_7', brand: expect.any(String), state: 'device', platform: 'android' }]);
    expect(bruta(l, 'listar_aparelhos').ok).toStrictEqual(aparelhos);
  });

  it('scans with progress messages that all pass the window rule unchanged', async () => {
    const etapas: unknown[] = [];
    const apps = await l.repo.scanDevice(APARELHO, (etapa) => etapas.push(etapa));
    expect(bruta(l, 'varrer_aparelho').ok).toStrictEqual(apps);
    const banco = apps.flatMap((a) => a.databases).find((b) => b.ref.path === 'databases/notas.db');
    expect(banco?.name).toBe('notas.db');
    ref = banco!.ref;
    expect(ref).toMatchObject({ deviceId: APARELHO, packageId: PACOTE });

    const canais = [...l.mensagens.values()];
    expect(canais).toHaveLength(1);
    expect(etapas.length).toBeGreaterThan(0);
    expect(etapas).toStrictEqual(canais[0]);
  });
});

describe('database commands', () => {
  it('opens the scanned database with every table and column the rules know', async () => {
    const banco = await l.repo.openDatabase(ref);
    expect(bruta(l, 'abrir_banco').ok).toStrictEqual(banco.tables);
    const notas = banco.tables.find((t) => t.name === 'notas');
    expect(notas?.rowCount).toBe(3);
    expect(notas?.columns.map((c) => [c.name, c.type, c.primaryKey])).toEqual([
      ['id', 'INTEGER', true],
      ['titulo', 'TEXT', false],
      ['peso', 'REAL', false],
      ['anexo', 'BLOB', false],
      ['criada', 'DATETIME', false],
      ['contagem', 'NUMERIC', false],
      ['outro', 'UNKNOWN', false],
    ]);
  });

  it('opens a local file as a local reference', async () => {
    const banco = await l.repo.openFile(local);
    expect(bruta(l, 'abrir_arquivo').ok).toStrictEqual(banco.tables);
    expect(banco.ref).toEqual(referenciaLocal(local));
    expect(banco.tables.map((t) => t.name)).toEqual(['itens']);
  });

  it('reads a sorted page whose cells take every form a cell can take', async () => {
    const pagina = await l.repo.runTableQuery(ref, 'notas', {
      offset: 0,
      limit: 50,
      orderBy: { column: 'id', direction: 'desc' },
    });
    expect(bruta(l, 'consultar_tabela').ok).toStrictEqual(pagina);
    expect(pagina.total).toBe(3);
    expect(pagina.rowIds).toEqual([3, 2, 1]);
    expect(pagina.rows.map((r) => r.slice(2, 4))).toEqual([
      [-0.25, { blobBytes: 0 }],
      [null, null],
      [1.5, { blobBytes: 3 }],
    ]);
    expect(pagina.rows[1][5]).toEqual({ int64: '9007199254740993' });
    expect(pagina.rows[0][5]).toEqual({ int64: '-9223372036854775808' });
  });

  it.each([
    ['a read', 'SELECT titulo, peso FROM notas WHERE id < 3 ORDER BY id', 2],
    ['a pragma', 'PRAGMA table_info(notas)', 7],
    ['a write', "UPDATE notas SET titulo = titulo || '!' WHERE id = 3", null],
  ])('runs %s as the query tab does', async (_nome, sql, linhas) => {
    const pagina = await l.repo.runSql(ref, sql, { offset: 0, limit: 50 });
    expect(bruta(l, 'executar_consulta').ok).toStrictEqual(pagina);
    if (linhas !== null) expect(pagina.rows).toHaveLength(linhas);
  });

  it('writes a cell back to the device', async () => {
    await l.repo.updateCell(ref, 'notas', 1, 'titulo', 'editada');
    expect(bruta(l, 'escrever_celula').ok).toBeNull();
    const noAparelho = join(l.harness.dispositivos, APARELHO, 'data', 'data', PACOTE, 'databases', 'notas.db');
    expect(sqlite(noAparelho, 'SELECT titulo FROM notas WHERE id = 1;')).toBe('editada\n');
  });

  it.each([
    ['a file the device lacks', () => l.repo.openDatabase({ ...ref, path: 'databases/nenhum.db' }), 'database_not_found'],
    ['a missing local file', () => l.repo.openFile(join(l.harness.raiz, 'nenhum.db')), 'database_not_found'],
    ['bad SQL', () => l.repo.runSql(ref, 'SELEC nada', { offset: 0, limit: 50 }), 'sql'],
    ['a page too large', () => l.repo.runTableQuery(ref, 'notas', { offset: 0, limit: 5001 }), 'invalid_argument'],
    ['a missing column', () => l.repo.updateCell(ref, 'notas', 1, 'nenhuma', 'x'), 'sql'],
    ['a missing row', () => l.repo.updateCell(ref, 'notas', 42, 'titulo', 'x'), 'database_not_found'],
    ['an unknown device', () => l.repo.scanDevice('nenhum-5555'), 'device_unreachable'],
  ])('answers %s with an error record the window knows', async (_nome, chamada, codigo) => {
    const erro = await falhaDe(chamada());
    expect(erro.code).toBe(codigo);
    expect(erro.origem).toMatch(/^[^:]+:\d+$/);
  });
});

describe('what the window tells the backend', () => {
  it('publishes the visible databases and the screen context', async () => {
    await l.repo.setVisibleDatabases([ref, referenciaLocal(local)]);
    expect(bruta(l, 'atualizar_bancos_visiveis').ok).toBeNull();
    await l.repo.setScreenContext({ ref, table: 'notas', sql: null });
    expect(bruta(l, 'atualizar_contexto').ok).toBeNull();
    await l.repo.setScreenContext({ ref: null, table: null, sql: null });
    expect(bruta(l, 'atualizar_contexto').ok).toBeNull();
  });

  it('gives an assistant a client configuration that reaches the server', async () => {
    const texto = await l.ponte.invoke('configuracao_mcp', {});
    expect(typeof texto).toBe('string');
    const servidor = JSON.parse(texto as string).mcpServers.corvalen;
    const rpc = new ClienteRpc({ url: servidor.url, autorizacao: servidor.headers.Authorization });
    const { valor } = await rpc.ferramenta('listar_bancos');
    expect(JSON.stringify(valor)).toContain('notas.db');
  });
});

describe('assistants, undo, updates and reports', () => {
  it('lists the assistants as the rail reads them', async (ctx) => {
    const lista = await ouPular(ctx, l.repo.listAssistants());
    expect(bruta(l, 'listar_assistentes').ok).toStrictEqual(lista);
    expect(lista.map((a) => a.id)).toEqual(expect.arrayContaining(['claude']));
  });

  it('refuses to connect an unknown assistant with an error record', async (ctx) => {
    const erro = await falhaDe(l.repo.connectAssistant('nenhum'), ctx);
    expect(erro.code).toBe('invalid_argument');
  });

  it('answers a question about an unknown assistant with an error record and no event', async (ctx) => {
    const eventos: unknown[] = [];
    const erro = await falhaDe(l.repo.ask('nenhum', 'oi', (e) => eventos.push(e)), ctx);
    expect(erro.code).toBe('invalid_argument');
    expect(eventos).toEqual([]);
  });

  it('streams a question\'s tool calls and answer as events the panel reads unchanged', async (ctx) => {
    const falso = process.env.CVL_ASSISTENTE_FALSO;
    if (!falso || !existsSync(falso)) ctx.skip('sem o assistente falso nesta build');
    const casa = join(l.harness.raiz, 'home');
    mkdirSync(join(casa, '.config', 'corvalen'), { recursive: true });
    writeFileSync(
      join(casa, '.config', 'corvalen', 'assistentes.toml'),
      assistenteFalsoToml(falso),
    );
    const banco = `${PACOTE}/${ref.path}`;
    writeFileSync(
      join(l.harness.raiz, 'roteiro.jsonl'),
      [
        { ferramenta: 'consultar', argumentos: { banco, sql: 'SELECT count(*) AS n FROM notas' }, id: 'c1' },
        { ferramenta: 'escrever', argumentos: { banco, sql: "UPDATE notas SET peso = 2 WHERE id = 1" }, id: 'c2' },
        { resultado: 'Tres notas; a primeira pesa 2 agora.', erro: false },
      ]
        .map((passo) => JSON.stringify(passo))
        .join('\n'),
    );
    await l.repo.setVisibleDatabases([ref]);

    const lista = await ouPular(ctx, l.repo.listAssistants());
    expect(lista.find((a) => a.id === 'falso')).toMatchObject({ nome: 'Falso', instalado: true });

    const antes = new Set(l.mensagens.keys());
    const eventos: unknown[] = [];
    const resposta = await l.repo.ask('falso', 'Quantas notas?', (e) => eventos.push(e));
    expect(resposta).toBe('Tres notas; a primeira pesa 2 agora.');
    const canal = [...l.mensagens.keys()].filter((c) => !antes.has(c));
    expect(canal).toHaveLength(1);
    expect(eventos).toStrictEqual(l.mensagens.get(canal[0]!));
    expect(eventos.map((e) => (e as { kind: string }).kind)).toEqual(['ferramenta', 'retorno', 'ferramenta', 'retorno', 'final']);
    expect(eventos[0]).toEqual({ kind: 'ferramenta', id: 'c1', nome: 'consultar', banco, sql: 'SELECT count(*) AS n FROM notas', escrita: false });
    expect(eventos[2]).toMatchObject({ nome: 'escrever', escrita: true });
  });

  it('cancels a question that does not run', async (ctx) => {
    const resposta = await ouPular(ctx, l.ponte.invoke('cancelar_pergunta', { id: 'nenhum' }).catch((e) => {
      throw normalizarErro(e);
    }));
    expect(resposta).toBeNull();
  });

  it('undoes an assistant write to the device database', async (ctx) => {
    const texto = (await l.ponte.invoke('configuracao_mcp', {})) as string;
    const servidor = JSON.parse(texto).mcpServers.corvalen;
    const rpc = new ClienteRpc({ url: servidor.url, autorizacao: servidor.headers.Authorization });
    await l.repo.setVisibleDatabases([ref]);
    const banco = `${PACOTE}/${ref.path}`;
    await rpc.ferramenta('escrever', { banco, sql: "UPDATE notas SET titulo = 'do agente' WHERE id = 2" });
    await ouPular(ctx, l.repo.undoAgentWrites(ref));
    expect(bruta(l, 'desfazer_escritas_do_agente').ok).toBeNull();
    const pagina = await l.repo.runSql(ref, 'SELECT titulo FROM notas WHERE id = 2', { offset: 0, limit: 1 });
    expect(pagina.rows).toEqual([['grande']]);
  });

  it('refuses to undo where no assistant wrote', async (ctx) => {
    const erro = await falhaDe(l.repo.undoAgentWrites(referenciaLocal(local)), ctx);
    expect(erro.code).not.toMatch(/^(internal|contract_violation)$/);
  });

  it('checks for an update as the banner reads it', async (ctx) => {
    // Without a reachable feed the check fails with its own code; either way the window must read it.
    const oferta = await valorOuFalha(ctx, l.repo.checkUpdate());
    if (oferta instanceof CvlError) expect(oferta.code).toBe('update_failed');
    else expect(bruta(l, 'procurar_atualizacao').ok).toStrictEqual(oferta);
  });

  it('installs no update when none is pending', async (ctx) => {
    const erro = await falhaDe(l.repo.installUpdate(), ctx);
    expect(erro.code).toBe('update_failed');
  });

  it('records a report of the window', async (ctx) => {
    await l.repo.reportError({
      camada: 'ponte',
      classe: 'contrato',
      metodo: 'teste',
      motivo: 'falha de teste',
      codigo: 'internal',
      local: 'contrato.test.ts:1',
      pilha: [],
      fatal: false,
    });
    const resposta = bruta(l, 'registrar_erro');
    if (typeof resposta.err === 'string' && INDISPONIVEL.test(resposta.err)) ctx.skip(resposta.err);
    expect(resposta).toEqual({ cmd: 'registrar_erro', ok: null });
  });

  it('picks no file where no dialog can be shown', async (ctx) => {
    const escolhido = await valorOuFalha(ctx, l.repo.pickFile());
    if (escolhido instanceof CvlError) expect(escolhido.code).not.toMatch(/^(internal|contract_violation)$/);
    else expect(escolhido).toBeNull();
  });
});

describe('coverage', () => {
  it('called every command', () => {
    expect([...l.chamados].sort()).toEqual([...COMANDOS].sort());
  });

  it('wrote only answers for calls the window made', () => {
    expect([...l.respostas.values()].filter((r) => !('ok' in r) && !('err' in r))).toEqual([]);
  });
});
