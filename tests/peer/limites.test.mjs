// Hostile and careless input through the harness and its MCP server: statements that never end, statements
// that would corrupt the user's file, and answers too large to build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { ClienteRpc, Harness, referenciaDoAparelho, referenciaLocal, sqlite } from './harness.mjs';

const SEM_FIM = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n';
const PRAZO_MS = 2000;
// Generous for a shared machine; without a deadline the calls below would never be answered.
const FOLGA_MS = 4000;

// A harness over two local files, both visible to the tools.
async function iniciar(prazoMs) {
  const h = new Harness();
  const bancos = ['um.db', 'dois.db'].map((nome) => join(h.raiz, nome));
  for (const b of bancos) sqlite(b, 'CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);');
  h.iniciar([], { CVL_PRAZO_DAS_INSTRUCOES_MS: String(prazoMs) });
  await h.comando('atualizar_bancos_visiveis', { bancos: bancos.map(referenciaLocal) });
  return { h, bancos, rpc: new ClienteRpc(await h.ligacao()) };
}

async function cronometrar(promessa) {
  const inicio = performance.now();
  const valor = await promessa;
  return { valor, ms: performance.now() - inicio };
}

test('a statement that never ends is stopped at its deadline, and the next calls are answered', async () => {
  const { h, bancos, rpc } = await iniciar(PRAZO_MS);
  try {
    const [um, dois] = bancos.map((b) => `local.arquivo/${b}`);
    const semFim = rpc.ferramenta('consultar', { banco: um, sql: SEM_FIM });
    await new Promise((r) => setTimeout(r, 300));
    // Another database is not held up: answered while the runaway statement still runs.
    let semFimAcabou = false;
    semFim.then(() => { semFimAcabou = true; });
    assert.deepEqual((await rpc.ferramenta('consultar', { banco: dois, sql: 'SELECT count(*) FROM t' })).valor.rows,
      [[2]]);
    assert.equal(semFimAcabou, false);
    // The same database: the tools' next call and the window's wait at most until the deadline.
    const [ferramenta, janela] = await Promise.all([
      cronometrar(rpc.ferramenta('consultar', { banco: um, sql: 'SELECT count(*) FROM t' })),
      cronometrar(h.comando('executar_consulta', {
        referencia: referenciaLocal(bancos[0]), sql: 'SELECT x FROM t', offset: 0, limit: 10,
      })),
    ]);
    assert.deepEqual(await semFim, { erro: 'cvl:error.timeout' });
    assert.deepEqual(ferramenta.valor.valor.rows, [[2]]);
    assert.deepEqual(janela.valor.rows, [[1], [2]]);
    for (const { ms } of [ferramenta, janela]) assert.ok(ms < PRAZO_MS + FOLGA_MS, `answered after ${ms} ms`);

    // The window's own statement stops at its deadline too, with the code and message of a time-out.
    await assert.rejects(
      h.comando('executar_consulta', { referencia: referenciaLocal(bancos[0]), sql: SEM_FIM, offset: 0, limit: 10 }),
      (e) => {
        assert.equal(e.code, 'timeout');
        assert.equal(e.details.message, 'a instrucao passou do tempo limite e foi interrompida');
        return true;
      });
  } finally {
    // The harness ends at the end of its input: nothing is left running.
    await h.encerrar();
  }
});

test('a client that goes away stops its statement long before the deadline', async () => {
  const { h, bancos, rpc } = await iniciar(120_000);
  try {
    const banco = `local.arquivo/${bancos[0]}`;
    const abandono = new AbortController();
    const semFim = fetch(rpc.url, {
      method: 'POST',
      signal: abandono.signal,
      headers: { 'content-type': 'application/json', authorization: rpc.autorizacao },
      body: JSON.stringify({
        jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'consultar', arguments: { banco, sql: SEM_FIM } },
      }),
    }).catch(() => 'abandonada');
    await new Promise((r) => setTimeout(r, 500));
    abandono.abort();
    assert.equal(await semFim, 'abandonada');
    const { valor, ms } = await cronometrar(rpc.ferramenta('consultar', { banco, sql: 'SELECT count(*) FROM t' }));
    assert.deepEqual(valor.valor.rows, [[2]]);
    assert.ok(ms < 20_000, `answered after ${ms} ms`);
  } finally {
    await h.encerrar();
  }
});

test('a batch that writes the schema by hand leaves the user file and the device database untouched', async () => {
  const h = new Harness();
  const dados = h.criarAparelho();
  const doAparelho = join(dados, 'databases', 'notas.db');
  const local = join(h.raiz, 'local.db');
  for (const b of [doAparelho, local]) sqlite(b, 'CREATE TABLE notas (id INTEGER PRIMARY KEY, texto TEXT);');
  const antes = [doAparelho, local].map((b) => readFileSync(b));
  h.iniciar();
  try {
    await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaDoAparelho('databases/notas.db'), referenciaLocal(local)] });
    const rpc = new ClienteRpc(await h.ligacao());
    const sql = "DELETE FROM notas; PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE notas (' WHERE name = 'notas'";
    for (const banco of ['com.exemplo.notas/databases/notas.db', `local.arquivo/${local}`]) {
      assert.deepEqual(await rpc.ferramenta('escrever', { banco, sql }), { erro: 'cvl:error.sql' }, banco);
    }
    await assert.rejects(h.comando('executar_consulta', { referencia: referenciaLocal(local), sql, offset: 0, limit: 1 }));
    assert.deepEqual([doAparelho, local].map((b) => readFileSync(b)), antes);
    for (const b of [doAparelho, local]) assert.equal(sqlite(b, 'PRAGMA quick_check;'), 'ok\n');
  } finally {
    await h.encerrar();
  }
});

// The harness's peak resident memory, in MiB.
function picoDeMemoria(h) {
  const linha = readFileSync(`/proc/${h.processo.pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(linha.split(/\s+/)[1]) / 1024;
}

test('an answer that would pass 64 MiB is refused before it is built', async () => {
  const h = new Harness();
  const banco = join(h.raiz, 'grande.db');
  // 1500 rows of 100 kB: 150 MB of text, several times the answer's limit.
  sqlite(banco, `CREATE TABLE g (x TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
      INSERT INTO g SELECT printf('%.*c', 100000, 'a') FROM n;`);
  h.iniciar();
  try {
    await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(banco)] });
    const rpc = new ClienteRpc(await h.ligacao());
    assert.deepEqual(await rpc.ferramenta('consultar', { banco: `local.arquivo/${banco}`, sql: 'SELECT x FROM g' }),
      { erro: 'cvl:error.invalid_argument' });
    await assert.rejects(
      h.comando('consultar_tabela', { referencia: referenciaLocal(banco), tabela: 'g', offset: 0, limit: 5000, orderBy: null }),
      (e) => {
        assert.equal(e.code, 'invalid_argument');
        assert.equal(e.details.message, 'a resposta passaria de 64 MiB: selecione menos linhas ou colunas');
        return true;
      });
    // Built in full, the page and its JSON forms would take several times the data.
    const pico = picoDeMemoria(h);
    assert.ok(pico < 300, `peak memory ${pico} MiB`);
    // Fewer rows are answered.
    const { valor } = await rpc.ferramenta('consultar', { banco: `local.arquivo/${banco}`, sql: 'SELECT x FROM g', limite: 100 });
    assert.equal(valor.rows.length, 100);
  } finally {
    await h.encerrar();
  }
});

// One call that would build a value past the length limit is refused before it runs, through the tools and the
// window's query tab alike; it never answers success with NULL, nor takes a gigabyte on the way. An ordinary
// printf still gives its result.
test('a function call that would build a value past the length limit is refused', async () => {
  const { h, bancos, rpc } = await iniciar(120_000);
  try {
    const banco = `local.arquivo/${bancos[0]}`;
    const grandes = ["SELECT printf('%.*c', 2000000000, 'x')", 'SELECT randomblob(1e9)', 'SELECT zeroblob(1e9)'];
    for (const sql of grandes) {
      assert.deepEqual(await rpc.ferramenta('consultar', { banco, sql }), { erro: 'cvl:error.invalid_argument' }, sql);
      await assert.rejects(h.comando('executar_consulta', { referencia: referenciaLocal(bancos[0]), sql, offset: 0, limit: 10 }),
        (e) => {
          assert.equal(e.code, 'invalid_argument');
          assert.equal(e.details.message, 'um texto ou blob passaria de 32 MiB: a instrucao foi recusada');
          return true;
        }, sql);
    }
    assert.deepEqual(await rpc.ferramenta('escrever', { banco, sql: 'INSERT INTO t VALUES (zeroblob(1e9))' }),
      { erro: 'cvl:error.invalid_argument' });
    assert.ok(picoDeMemoria(h) < 500, `peak memory ${picoDeMemoria(h)} MiB`);
    assert.deepEqual((await rpc.ferramenta('consultar', { banco, sql: "SELECT printf('%05.1f|%s', 3.14159, 'x')" })).valor.rows,
      [['003.1|x']]);
    assert.equal(sqlite(bancos[0], 'SELECT count(*) FROM t;'), '2\n');
  } finally {
    await h.encerrar();
  }
});
