// The before-agent copy through the command harness: one per device, never half made, retried after a
// failure; and device failures that reach the tool's caller unchanged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, rmSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';

import {
  APARELHO, PACOTE, ClienteRpc, Harness, referenciaDoAparelho, referenciaLocal, sozinho, sqlite,
} from './harness.mjs';

async function comHarness(preparar, corpo) {
  const h = new Harness();
  try {
    await preparar(h);
    h.iniciar();
    await corpo(h);
  } finally {
    await h.encerrar();
  }
}

test('a copy that cannot be made refuses the write, and the next write makes it', async () => {
  let arquivo;
  await comHarness((h) => {
    arquivo = join(h.raiz, 'itens.db');
    sqlite(arquivo, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('antes');");
    // A file where the copies' folder should be: no copy can be made.
    writeFileSync(join(h.cache, 'antes-do-agente'), '');
  }, async (h) => {
    await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(arquivo)] });
    const rpc = new ClienteRpc(await h.ligacao());
    const banco = `local.arquivo/${arquivo}`;
    assert.deepEqual(await rpc.ferramenta('escrever', { banco, sql: "INSERT INTO t VALUES ('x')" }),
      { erro: 'cvl:error.permission_denied' });
    assert.equal(sqlite(arquivo, 'SELECT count(*) FROM t;'), '1\n', 'nothing was written without an undo');

    rmSync(join(h.cache, 'antes-do-agente'));
    assert.deepEqual((await rpc.ferramenta('escrever', { banco, sql: "INSERT INTO t VALUES ('y')" })).valor,
      { linhasAfetadas: 1 });
    const copias = h.retratos();
    assert.equal(copias.length, 1, copias.join(', '));
    assert.equal(sqlite(sozinho(h, h.retrato(copias[0])), 'SELECT group_concat(v) FROM t;'), 'antes\n');
    assert.equal(sqlite(arquivo, 'SELECT group_concat(v) FROM t;'), 'antes,y\n');
  });
});

test('the same package and path on two devices get a copy each; the first listed is the one named', async () => {
  const outro = 'R58M123';
  await comHarness((h) => {
    for (const [serie, valor] of [[APARELHO, 'primeiro'], [outro, 'segundo']]) {
      const dados = join(h.dispositivos, serie, 'data', 'data', PACOTE);
      mkdirSync(join(dados, 'databases'), { recursive: true });
      writeFileSync(join(h.dispositivos, serie, 'packages'), `${PACOTE} debuggable\n`);
      sqlite(join(dados, 'databases', 'notas.db'), `CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('${valor}');`);
    }
    writeFileSync(join(h.dispositivos, 'devices'),
      `${APARELHO} device product:sdk model:Pixel_7 device:emu64 transport_id:1\n` +
      `${outro} device usb:1-1 product:a52 model:SM_A525F device:a52q transport_id:2\n`);
  }, async (h) => {
    const rpc = new ClienteRpc(await h.ligacao());
    const banco = `${PACOTE}/databases/notas.db`;
    const noAparelho = (serie) => join(h.dispositivos, serie, 'data', 'data', PACOTE, 'databases', 'notas.db');
    for (const [primeiro, segundo] of [[APARELHO, outro], [outro, APARELHO]]) {
      await h.comando('atualizar_bancos_visiveis', {
        bancos: [{ ...referenciaDoAparelho('databases/notas.db'), deviceId: primeiro },
          { ...referenciaDoAparelho('databases/notas.db'), deviceId: segundo }],
      });
      assert.deepEqual((await rpc.ferramenta('escrever', {
        banco, sql: `UPDATE t SET v = v || ' via ${primeiro}'`,
      })).valor, { linhasAfetadas: 1 });
    }
    assert.equal(sqlite(noAparelho(APARELHO), 'SELECT v FROM t;'), `primeiro via ${APARELHO}\n`);
    assert.equal(sqlite(noAparelho(outro), 'SELECT v FROM t;'), `segundo via ${outro}\n`);
    const copias = h.retratos().sort();
    assert.deepEqual(copias, [
      `${outro}/${PACOTE}/databases_notas.db/notas.db`,
      `${APARELHO}/${PACOTE}/databases_notas.db/notas.db`,
    ].sort());
    assert.equal(sqlite(h.retrato(`${outro}/${PACOTE}/databases_notas.db/notas.db`), 'SELECT v FROM t;'),
      'segundo\n');
  });
});

test('device failures reach the caller unchanged', async () => {
  await comHarness((h) => {
    const dados = h.criarAparelho();
    sqlite(join(dados, 'databases', 'notas.db'), "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a');");
    sqlite(join(dados, 'databases', 'outro.db'), 'CREATE TABLE t (v TEXT);');
    // The package's data is readable but the log cannot be removed after a write-back.
    writeFileSync(join(h.dispositivos, APARELHO, 'failures'), 'rm databases/outro.db-wal\n');
  }, async (h) => {
    await h.comando('atualizar_bancos_visiveis', {
      bancos: [referenciaDoAparelho('databases/notas.db'), referenciaDoAparelho('databases/outro.db'),
        referenciaDoAparelho('databases/sumiu.db')],
    });
    const rpc = new ClienteRpc(await h.ligacao());
    // A visible database that is gone from the device: the provider's error, whatever its code.
    assert.match((await rpc.ferramenta('listar_tabelas', { banco: `${PACOTE}/databases/sumiu.db` })).erro,
      /^cvl:error\.[a-z_]+$/);
    const falha = await rpc.ferramenta('escrever', { banco: `${PACOTE}/databases/outro.db`, sql: "INSERT INTO t VALUES ('b')" });
    assert.equal(falha.erro, 'cvl:error.permission_denied');

    writeFileSync(join(h.dispositivos, 'devices'), '');
    const fora = await rpc.ferramenta('consultar', { banco: `${PACOTE}/databases/notas.db`, sql: 'SELECT v FROM t' });
    assert.equal(fora.erro, 'cvl:error.device_unreachable');
  });
});
