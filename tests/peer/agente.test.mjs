// The tools end to end through the command harness: the window's visible list and focus go in as commands,
// the tools are called over loopback HTTP, and their reads and writes reach real SQLite files on the local
// disk and on the fake adb's emulated device.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import {
  APARELHO, PACOTE, ClienteRpc, Harness, referenciaDoAparelho, referenciaLocal, sozinho, sqlite,
} from './harness.mjs';

const NOTAS = 'com.exemplo.notas/databases/notas.db';

let h;
let rpc;
let dadosDoAparelho;
let local;
let oculto;

before(async () => {
  h = new Harness();
  dadosDoAparelho = h.criarAparelho();
  sqlite(join(dadosDoAparelho, 'databases', 'notas.db'), `
    CREATE TABLE notas (id INTEGER PRIMARY KEY, texto TEXT NOT NULL, criada DATETIME);
    CREATE TABLE Etiquetas (nome TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
      INSERT INTO notas (texto) SELECT 'nota ' || i FROM n;`);
  local = join(h.raiz, 'local.db');
  sqlite(local, `CREATE TABLE itens (id INTEGER PRIMARY KEY, nome TEXT, peso REAL, dados BLOB, grande INTEGER);
    INSERT INTO itens VALUES (1, 'um', 1.5, x'0102', 9007199254740993);`);
  oculto = join(h.raiz, 'oculto.db');
  sqlite(oculto, 'CREATE TABLE t (a);');
  h.iniciar();
  await h.comando('atualizar_bancos_visiveis', {
    bancos: [referenciaDoAparelho('databases/notas.db'), referenciaLocal(local)],
  });
  rpc = new ClienteRpc(await h.ligacao());
});

after(async () => {
  await h.encerrar();
});

test('listar_bancos shows what the window declared visible, in its order', async () => {
  const { texto } = await rpc.ferramenta('listar_bancos');
  assert.equal(texto, JSON.stringify({
    aplicativos: [
      { bancos: [{ banco: NOTAS, bytes: 8192, caminho: 'databases/notas.db' }], pacote: PACOTE },
      { bancos: [{ banco: `local.arquivo/${local}`, bytes: 0, caminho: local }], pacote: 'local.arquivo' },
    ],
  }));
});

test('listar_tabelas and descrever_tabela read the device database', async () => {
  const { texto } = await rpc.ferramenta('listar_tabelas', { banco: NOTAS });
  assert.equal(texto, '{"tabelas":[{"linhas":0,"nome":"Etiquetas"},{"linhas":6000,"nome":"notas"}]}');

  const { valor } = await rpc.ferramenta('descrever_tabela', { banco: NOTAS, tabela: 'notas' });
  assert.deepEqual(valor, {
    columns: [
      { name: 'id', primaryKey: true, type: 'INTEGER' },
      { name: 'texto', primaryKey: false, type: 'TEXT' },
      { name: 'criada', primaryKey: false, type: 'DATETIME' },
    ],
    name: 'notas',
    rowCount: 6000,
  });
  assert.deepEqual(await rpc.ferramenta('descrever_tabela', { banco: NOTAS, tabela: 'NOTAS' }),
    { erro: 'cvl:error.sql' });
});

test('consultar returns the first rows, bounded by limite', async () => {
  const casos = [[undefined, 5000], [0, 5000], [-5, 5000], [2.5, 5000], ['10', 5000], [9000, 5000], [10, 10]];
  for (const [limite, linhas] of casos) {
    const args = { banco: NOTAS, sql: 'SELECT id, texto FROM notas ORDER BY id' };
    if (limite !== undefined) args.limite = limite;
    const { valor } = await rpc.ferramenta('consultar', args);
    assert.equal(valor.rows.length, linhas, `limite ${limite}`);
    assert.equal(valor.total, 6000);
    assert.deepEqual(valor.rows[0], [1, 'nota 1']);
    assert.deepEqual(valor.rowIds, []);
  }
  const { texto } = await rpc.ferramenta('consultar', {
    banco: `local.arquivo/${local}`, sql: '  select nome, peso, dados, grande, 1e999 AS inf FROM itens',
  });
  assert.match(texto, /"rows":\[\["um",1\.5,\{"blobBytes":2\},\{"int64":"9007199254740993"\},null\]\]/);
});

test('the guards refuse a statement given to the wrong tool before it runs', async () => {
  const antes = sqlite(join(dadosDoAparelho, 'databases', 'notas.db'), 'SELECT count(*) FROM notas;');
  assert.deepEqual(await rpc.ferramenta('consultar', { banco: NOTAS, sql: 'DELETE FROM notas' }),
    { erro: 'cvl:error.invalid_argument' });
  assert.deepEqual(await rpc.ferramenta('escrever', { banco: NOTAS, sql: 'SELECT * FROM notas' }),
    { erro: 'cvl:error.invalid_argument' });
  assert.deepEqual(await rpc.ferramenta('escrever', { banco: NOTAS, sql: '   ' }),
    { erro: 'cvl:error.invalid_argument' });
  assert.deepEqual(await rpc.ferramenta('consultar', { banco: NOTAS }), { erro: 'cvl:error.invalid_argument' });
  assert.equal(sqlite(join(dadosDoAparelho, 'databases', 'notas.db'), 'SELECT count(*) FROM notas;'), antes);
});

test('ATTACH and VACUUM INTO are refused and create no file', async () => {
  const alvo = join(h.raiz, 'roubado.db');
  for (const sql of [`ATTACH '${alvo}' AS x`, `VACUUM INTO '${alvo}'`, `ATTACH DATABASE '${oculto}' AS y; DELETE FROM y.t`]) {
    const r = await rpc.ferramenta('escrever', { banco: `local.arquivo/${local}`, sql });
    assert.ok(r.erro, sql);
    assert.deepEqual(await rpc.ferramenta('consultar', { banco: `local.arquivo/${local}`, sql }),
      { erro: 'cvl:error.invalid_argument' });
  }
  assert.equal(existsSync(alvo), false);
});

test('a database the window does not show cannot be named, even when the file exists', async () => {
  for (const banco of [`local.arquivo/${oculto}`, 'com.exemplo.notas/databases/NOTAS.db', `${APARELHO}/${NOTAS}`]) {
    assert.deepEqual(await rpc.ferramenta('consultar', { banco, sql: 'SELECT 1' }),
      { erro: 'cvl:error.database_not_found' }, banco);
  }
  assert.deepEqual(await rpc.ferramenta('listar_tabelas', ['x']), { erro: 'cvl:error.invalid_argument' });
});

test('contexto_atual gives what the window last said', async () => {
  assert.equal((await rpc.ferramenta('contexto_atual')).texto, '{"banco":null,"sqlEmFoco":null,"tabela":null}');
  await h.comando('atualizar_contexto', { banco: referenciaLocal(oculto), tabela: 't', sqlEmFoco: null });
  assert.deepEqual((await rpc.ferramenta('contexto_atual')).valor,
    { banco: referenciaLocal(oculto), sqlEmFoco: null, tabela: 't' });
  await h.comando('atualizar_contexto', { banco: null, tabela: 'solta', sqlEmFoco: 'SELECT 2' });
  assert.equal((await rpc.ferramenta('contexto_atual')).texto, '{"banco":null,"sqlEmFoco":"SELECT 2","tabela":"solta"}');
  await assert.rejects(h.comando('atualizar_contexto', { tabela: 5 }));
  assert.equal((await rpc.ferramenta('contexto_atual')).texto, '{"banco":null,"sqlEmFoco":"SELECT 2","tabela":"solta"}');
  await h.comando('atualizar_contexto', {});
  assert.equal((await rpc.ferramenta('contexto_atual')).texto, '{"banco":null,"sqlEmFoco":null,"tabela":null}');
});

test('configuracao_mcp gives the same text every time', async () => {
  const primeira = await h.comando('configuracao_mcp');
  assert.equal(await h.comando('configuracao_mcp'), primeira);
  assert.match(primeira, /^\{"mcpServers":\{"corvalen":\{"headers":\{"Authorization":"Bearer [0-9a-f-]{36}"\},"type":"http","url":"http:\/\/127\.0\.0\.1:\d+\/mcp"\}\}\}$/);
});

test('escrever writes back to the device and keeps the state before the first write', async () => {
  const noAparelho = join(dadosDoAparelho, 'databases', 'notas.db');
  assert.deepEqual((await rpc.ferramenta('escrever', {
    banco: NOTAS, sql: "UPDATE notas SET texto = 'mudada' WHERE id = 1",
  })).valor, { linhasAfetadas: 1 });
  assert.equal(sqlite(noAparelho, 'SELECT texto FROM notas WHERE id = 1;'), 'mudada\n');

  const copia = `${APARELHO}/${PACOTE}/databases_notas.db/notas.db`;
  assert.ok(h.retratos().includes(copia), h.retratos().join(', '));
  assert.equal(sqlite(sozinho(h, h.retrato(copia)), 'SELECT texto FROM notas WHERE id = 1;'), 'nota 1\n');

  // A second write takes no new copy.
  assert.deepEqual((await rpc.ferramenta('escrever', {
    banco: NOTAS, sql: 'DELETE FROM notas WHERE id > 5990',
  })).valor, { linhasAfetadas: 10 });
  assert.equal(sqlite(noAparelho, 'SELECT count(*) FROM notas;'), '5990\n');
  assert.equal(sqlite(h.retrato(copia), 'SELECT count(*), min(texto) FROM notas;'), '6000|nota 1\n');

  assert.deepEqual((await rpc.ferramenta('escrever', { banco: NOTAS, sql: 'DELETE FROM notas WHERE 0' })).valor,
    { linhasAfetadas: 0 });
  assert.deepEqual(await rpc.ferramenta('escrever', { banco: NOTAS, sql: 'UPDATE nada SET a = 1' }),
    { erro: 'cvl:error.sql' });
});

test("the copy of a WAL database holds the rows that sat only in its -wal", async () => {
  const arquivo = join(h.raiz, 'wal.db');
  // The sqlite3 program copies the files while its connection still holds the rows in the log.
  const salvo = join(h.raiz, 'wal-salvo.db');
  sqlite(arquivo, [
    'PRAGMA journal_mode=WAL;',
    'PRAGMA wal_autocheckpoint=0;',
    "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('no log 1'), ('no log 2');",
    `.shell cp '${arquivo}' '${salvo}'`,
    `.shell cp '${arquivo}-wal' '${salvo}-wal'`,
  ].join('\n'));
  assert.equal(sqlite(sozinho(h, salvo), "SELECT count(*) FROM sqlite_master WHERE name = 't';"), '0\n',
    'the fixture must keep its rows in the log only');

  await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(salvo)] });
  assert.deepEqual((await rpc.ferramenta('escrever', {
    banco: `local.arquivo/${salvo}`, sql: "INSERT INTO t VALUES ('depois')",
  })).valor, { linhasAfetadas: 1 });

  const copia = h.retratos().find((r) => r.startsWith('local/local.arquivo/') && r.endsWith('/wal-salvo.db'));
  assert.ok(copia, h.retratos().join(', '));
  assert.equal(sqlite(sozinho(h, h.retrato(copia)), 'SELECT group_concat(v) FROM t;'), 'no log 1,no log 2\n');
  assert.equal(sqlite(salvo, 'SELECT count(*) FROM t;'), '3\n');
});

test('two writes at once with no copy yet both land, and the copy shows the state before both', async () => {
  const arquivo = join(h.raiz, 'juntos.db');
  sqlite(arquivo, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('antes');");
  await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(arquivo)] });
  const banco = `local.arquivo/${arquivo}`;
  const respostas = await Promise.all(['um', 'dois', 'tres', 'quatro'].map((v) =>
    rpc.ferramenta('escrever', { banco, sql: `INSERT INTO t VALUES ('${v}')` })));
  assert.deepEqual(respostas.map((r) => r.valor), Array(4).fill({ linhasAfetadas: 1 }));
  assert.equal(sqlite(arquivo, 'SELECT count(*) FROM t;'), '5\n');
  const copias = h.retratos().filter((r) => r.endsWith('/juntos.db'));
  assert.equal(copias.length, 1, copias.join(', '));
  assert.equal(sqlite(sozinho(h, h.retrato(copias[0])), 'SELECT group_concat(v) FROM t;'), 'antes\n');
});

test('an empty visible list leaves the tools nothing to reach', async () => {
  await h.comando('atualizar_bancos_visiveis', { bancos: [] });
  assert.equal((await rpc.ferramenta('listar_bancos')).texto, '{"aplicativos":[]}');
  assert.deepEqual(await rpc.ferramenta('escrever', { banco: NOTAS, sql: 'DELETE FROM notas' }),
    { erro: 'cvl:error.database_not_found' });

  // A list that cannot be read leaves the previous one in force.
  await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(local)] });
  await assert.rejects(h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(oculto), { deviceId: 1 }] }));
  await assert.rejects(h.comando('atualizar_bancos_visiveis', { bancos: {} }));
  await assert.rejects(h.comando('atualizar_bancos_visiveis', {}));
  assert.deepEqual((await rpc.ferramenta('listar_bancos')).valor.aplicativos.map((a) => a.bancos[0].caminho), [local]);
});
