// Writes and undo against an app on the device: a running app refuses them, the kept copy of an undo stays as
// it was, and a program killed in the middle of an undo leaves the device's database whole, before or after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as esperar } from 'node:timers/promises';

import { APARELHO, PACOTE, ClienteRpc, Harness, referenciaDoAparelho, sqlite } from './harness.mjs';

// One harness over one device with notas.db; `corpo(h, rpc, ctx)` runs while it lives.
async function comAparelho(corpo) {
  const h = new Harness();
  const noAparelho = join(h.criarAparelho(), 'databases', 'notas.db');
  sqlite(noAparelho, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('antes');");
  h.iniciar();
  // A harness that a test kills has no stdin to end.
  h.processo.stdin.on('error', () => {});
  try {
    await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaDoAparelho('databases/notas.db')] });
    const rpc = new ClienteRpc(await h.ligacao());
    await corpo(h, rpc, { noAparelho });
  } finally {
    h.processo.stdin.end();
    await h.encerrado;
    rmSync(h.raiz, { recursive: true, force: true });
  }
}

const banco = `${PACOTE}/databases/notas.db`;
const ref = referenciaDoAparelho('databases/notas.db');
const linhas = (arquivo) => sqlite(arquivo, 'SELECT group_concat(v) FROM t;');
const escrever = async (rpc, sql) =>
  assert.deepEqual((await rpc.ferramenta('escrever', { banco, sql })).valor, { linhasAfetadas: 1 });

// Every file of the database's folder on the device, by name, with its bytes.
function arquivosDoBanco(noAparelho) {
  const pasta = dirname(noAparelho);
  return Object.fromEntries(readdirSync(pasta).sort().map((nome) => [nome, readFileSync(join(pasta, nome))]));
}

const PARE_O_APP = 'o aplicativo esta em execucao no aparelho; pare o aplicativo no aparelho primeiro';

test('while the app runs on the device, writes and the undo are refused and the device keeps its files', async () => {
  await comAparelho(async (h, rpc, { noAparelho }) => {
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");
    // The app is started again, and commits.
    writeFileSync(join(h.dispositivos, APARELHO, 'processes'), `4242 ${PACOTE}\n`);
    sqlite(noAparelho, "PRAGMA journal_mode=WAL; INSERT INTO t VALUES ('app');");
    const antes = arquivosDoBanco(noAparelho);
    const recusado = (e) => {
      assert.equal(e.code, 'database_locked', JSON.stringify(e));
      assert.equal(e.details.message, PARE_O_APP);
      return true;
    };
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }), recusado);
    await assert.rejects(h.comando('executar_consulta', {
      referencia: ref, sql: "INSERT INTO t VALUES ('usuario')", offset: 0, limit: 10,
    }), recusado);
    await assert.rejects(h.comando('escrever_celula', {
      referencia: ref, tabela: 't', rowId: 1, coluna: 'v', valor: 'celula',
    }), recusado);
    assert.deepEqual(await rpc.ferramenta('escrever', { banco, sql: "INSERT INTO t VALUES ('agente 2')" }),
      { erro: 'cvl:error.database_locked' });
    assert.deepEqual(arquivosDoBanco(noAparelho), antes, 'the device files are byte for byte as they were');
    // Reads go on, and see the app's rows.
    const pagina = await h.comando('consultar_tabela', { referencia: ref, tabela: 't', offset: 0, limit: 10, orderBy: null });
    assert.deepEqual(pagina.rows, [['antes'], ['agente'], ['app']]);
    assert.deepEqual(readdirSync(join(h.dispositivos, APARELHO, 'data', 'local', 'tmp')), []);

    // Once the app is stopped, the undo goes.
    rmSync(join(h.dispositivos, APARELHO, 'processes'));
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
    assert.equal(linhas(noAparelho), 'antes\n');
  });
});

test('the undo leaves the kept copy as it was, refuses one that is no longer a database, and leaves nothing behind', async () => {
  await comAparelho(async (h, rpc, { noAparelho }) => {
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");
    const copia = h.retrato(`${APARELHO}/${PACOTE}/databases_notas.db/notas.db`);
    const guardada = readFileSync(copia);
    const modo = statSync(copia).mode & 0o777;
    const pastaDaCopia = readdirSync(dirname(copia)).sort();
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
    assert.equal(linhas(noAparelho), 'antes\n');
    assert.deepEqual(readFileSync(copia), guardada);
    assert.equal(statSync(copia).mode & 0o777, modo);
    assert.deepEqual(readdirSync(dirname(copia)).sort(), pastaDaCopia);
    assert.deepEqual(readdirSync(join(h.dispositivos, APARELHO, 'data', 'local', 'tmp')), []);
    assert.deepEqual(Object.keys(arquivosDoBanco(noAparelho)), ['notas.db']);

    // A kept copy damaged since is never pushed.
    await escrever(rpc, "INSERT INTO t VALUES ('agente 2')");
    writeFileSync(copia, Buffer.alloc(guardada.length, 0x41));
    const antes = arquivosDoBanco(noAparelho);
    const chamadas = readFileSync(join(h.dispositivos, 'log')).length;
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }),
      (e) => e.code === 'corrupt');
    assert.deepEqual(arquivosDoBanco(noAparelho), antes);
    assert.equal(readFileSync(join(h.dispositivos, 'log')).length, chamadas, 'no adb call');
  });
});

test('an undo killed at any point leaves the state before it or after it, never a mix', async () => {
  // Where the program dies: before the push, before the device's script, while the device copies the
  // pushed file beside the database, and just before the device renames it into place.
  const pontos = [
    ['before', '*push*'],
    ['before', '*shell*'],
    ['during', 'cat /data/local/tmp/cvl_*'],
    ['during', 'mv -f *'],
  ];
  for (const [arquivo, padrao] of pontos) {
    await comAparelho(async (h, rpc, { noAparelho }) => {
      await escrever(rpc, "INSERT INTO t VALUES ('agente')");
      // The app was killed earlier and left a log holding its last commit: the main file alone is not the
      // database, so the log may go only together with the main file it belongs to.
      const copia = `${noAparelho}.copia`;
      sqlite(noAparelho, [
        'PRAGMA journal_mode=WAL;', 'PRAGMA wal_autocheckpoint=0;', "INSERT INTO t VALUES ('app');",
        `.system cp ${noAparelho} ${copia}`, `.system cp ${noAparelho}-wal ${copia}-wal`, '',
      ].join('\n'));
      renameSync(copia, noAparelho);
      renameSync(`${copia}-wal`, `${noAparelho}-wal`);
      rmSync(`${noAparelho}-shm`, { force: true });
      assert.ok(statSync(`${noAparelho}-wal`).size > 0);

      const gancho = join(h.raiz, 'matar.sh');
      writeFileSync(gancho, 'kill -9 "$FAKE_ADB_CALLER"\n');
      const onde = arquivo === 'before' ? join(h.dispositivos, 'before') : join(h.dispositivos, APARELHO, 'during');
      writeFileSync(onde, `${gancho} ${padrao}\n`);
      h.comando('desfazer_escritas_do_agente', { referencia: ref }).catch(() => {});
      const morto = await Promise.race([h.encerrado.then(() => true), esperar(120000).then(() => false)]);
      assert.ok(morto, `${padrao}: the undo never reached that point`);
      // The device goes on with what it was doing when the program died; wait until no adb call runs.
      for (let i = 0; readdirSync(h.dispositivos).some((n) => n.startsWith('.ativo.')); i++) {
        assert.ok(i < 2400, 'the adb calls never ended');
        await esperar(50);
      }
      rmSync(onde);
      assert.equal(sqlite(noAparelho, 'PRAGMA integrity_check;'), 'ok\n', padrao);
      assert.ok(['antes,agente,app\n', 'antes\n'].includes(linhas(noAparelho)), `${padrao}: ${linhas(noAparelho)}`);
    });
  }
});
