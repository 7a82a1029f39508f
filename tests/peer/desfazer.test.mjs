// The undo of an assistant's writes end to end: the assistant writes through the MCP server of a command
// harness, the window undoes through `desfazer_escritas_do_agente`, and the fake adb's device tree shows what
// the device holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import {
  APARELHO, PACOTE, ClienteRpc, Harness, referenciaDoAparelho, referenciaLocal, sqlite,
} from './harness.mjs';

const SEM_RETRATO = {
  code: 'database_not_found',
  details: { message: 'nao ha retrato guardado para este banco nesta sessao' },
};

// One harness over one device with notas.db; `corpo(h, rpc, ctx)` runs while it lives.
async function comAparelho(corpo, { raiz } = {}) {
  const h = new Harness();
  if (raiz) {
    // A later run over the same folders (cache, device) as an earlier one.
    rmSync(h.raiz, { recursive: true, force: true });
    Object.assign(h, raiz);
  }
  const dados = join(h.dispositivos, APARELHO, 'data', 'data', PACOTE);
  const noAparelho = join(dados, 'databases', 'notas.db');
  if (!raiz) {
    h.criarAparelho();
    sqlite(noAparelho, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('antes');");
  }
  h.iniciar();
  try {
    await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaDoAparelho('databases/notas.db')] });
    const rpc = new ClienteRpc(await h.ligacao());
    await corpo(h, rpc, { noAparelho, dados });
  } finally {
    h.processo.stdin.end();
    await h.encerrado;
  }
  return h;
}

const banco = `${PACOTE}/databases/notas.db`;
const ref = referenciaDoAparelho('databases/notas.db');
const linhas = (arquivo) => sqlite(arquivo, 'SELECT group_concat(v) FROM t;');
const escrever = async (rpc, sql) =>
  assert.deepEqual((await rpc.ferramenta('escrever', { banco, sql })).valor, { linhasAfetadas: 1 });

test('an undo restores the state before the first write, twice in a row, and the next read sees it', async () => {
  const h = await comAparelho(async (h, rpc, { noAparelho }) => {
    await escrever(rpc, "INSERT INTO t VALUES ('agente 1')");
    await escrever(rpc, "UPDATE t SET v = 'mudado' WHERE v = 'antes'");
    // The window's own edit after the assistant's writes goes too.
    await h.comando('executar_consulta', { referencia: ref, sql: "INSERT INTO t VALUES ('usuario')", offset: 0, limit: 10 });
    assert.equal(linhas(noAparelho), 'mudado,agente 1,usuario\n');
    const antes = readFileSync(h.retrato(`${APARELHO}/${PACOTE}/databases_notas.db/notas.db`));

    for (let i = 0; i < 2; i++) {
      assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
      assert.equal(linhas(noAparelho), 'antes\n');
      assert.deepEqual(readFileSync(noAparelho), antes, 'the device file is the kept copy, byte for byte');
    }
    // The window's next page reads the restored database, not its working copy of before.
    const pagina = await h.comando('consultar_tabela', { referencia: ref, tabela: 't', offset: 0, limit: 10, orderBy: null });
    assert.deepEqual(pagina.rows, [['antes']]);
    // The copy and the registry are untouched: a later write takes no new copy, and the undo goes back to
    // the state before the very first write.
    await escrever(rpc, "INSERT INTO t VALUES ('agente 2')");
    assert.equal(linhas(noAparelho), 'antes,agente 2\n');
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
    assert.equal(linhas(noAparelho), 'antes\n');
    assert.deepEqual(readFileSync(h.retrato(`${APARELHO}/${PACOTE}/databases_notas.db/notas.db`)), antes);
  });
  rmSync(h.raiz, { recursive: true, force: true });
});

test('a refused write keeps no copy: alone it leaves no undo, and a later write keeps the app\'s commits', async () => {
  const h = await comAparelho(async (h, rpc, { noAparelho }) => {
    const processos = join(h.dispositivos, APARELHO, 'processes');
    // The app runs, so the assistant's first write is refused and the device keeps its state.
    writeFileSync(processos, `4321 ${PACOTE}\n`);
    assert.deepEqual(await rpc.ferramenta('escrever', { banco, sql: "INSERT INTO t VALUES ('recusada')" }),
      { erro: 'cvl:error.database_locked' });
    assert.deepEqual(h.retratos(), []);
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }), (e) => {
      assert.deepEqual(e, { ...SEM_RETRATO, origem: e.origem });
      return true;
    });
    assert.equal(linhas(noAparelho), 'antes\n', 'a refused write alone is no undo of the device');
    // The app commits once it stops; the assistant's next write goes through.
    rmSync(processos);
    sqlite(noAparelho, "INSERT INTO t VALUES ('app');");
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");
    assert.equal(linhas(noAparelho), 'antes,app,agente\n');
    // The undo takes back the assistant's write only: the copy is of the state before it.
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
    assert.equal(linhas(noAparelho), 'antes,app\n');
  });
  rmSync(h.raiz, { recursive: true, force: true });
});

test('an undo that leaves the device file with the same size and time is still seen by the next read', async () => {
  const h = await comAparelho(async (h, rpc, { noAparelho }) => {
    // Every change lands within one second of the last pull, as a quick undo on a device does.
    const mesmoSegundo = () => utimesSync(noAparelho, 1765000000, 1765000000);
    mesmoSegundo();
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");
    mesmoSegundo();
    const pagina = () => h.comando('consultar_tabela', { referencia: ref, tabela: 't', offset: 0, limit: 10, orderBy: null });
    assert.deepEqual((await pagina()).rows, [['antes'], ['agente']]);
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
    mesmoSegundo();
    assert.deepEqual((await pagina()).rows, [['antes']]);
    // Nor does the next write push the assistant's rows back.
    await h.comando('executar_consulta', { referencia: ref, sql: "INSERT INTO t VALUES ('usuario')", offset: 0, limit: 10 });
    assert.equal(linhas(noAparelho), 'antes,usuario\n');
  });
  rmSync(h.raiz, { recursive: true, force: true });
});

test('no copy in this run is not found: none yet, one removed, one from an earlier run', async () => {
  const primeira = await comAparelho(async (h, rpc, { noAparelho }) => {
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }), (e) => {
      assert.deepEqual(e, { ...SEM_RETRATO, origem: e.origem });
      return true;
    });
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");
    // A copy folder without its main file is no whole copy.
    const copia = h.retrato(`${APARELHO}/${PACOTE}/databases_notas.db/notas.db`);
    const guardada = readFileSync(copia);
    rmSync(copia);
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }),
      (e) => e.code === 'database_not_found');
    assert.equal(linhas(noAparelho), 'antes,agente\n', 'nothing was pushed');
    writeFileSync(copia, guardada);
  });
  // The next run finds the earlier run's copy on disk and does not use it.
  const segunda = await comAparelho(async (h, rpc, { noAparelho }) => {
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }), (e) => {
      assert.deepEqual(e, { ...SEM_RETRATO, origem: e.origem });
      return true;
    });
    assert.equal(linhas(noAparelho), 'antes,agente\n');
  }, { raiz: { raiz: primeira.raiz, cache: primeira.cache, dispositivos: primeira.dispositivos } });
  rmSync(segunda.raiz, { recursive: true, force: true });
});

test('the copy goes back to its own device only, and a bad or local reference changes nothing', async () => {
  const outro = 'R58M123';
  const h = await comAparelho(async (h, rpc, { noAparelho }) => {
    const noOutro = join(h.dispositivos, outro, 'data', 'data', PACOTE, 'databases', 'notas.db');
    writeFileSync(join(h.dispositivos, 'devices'),
      `${APARELHO} device product:sdk model:Pixel_7 device:emu64 transport_id:1\n` +
      `${outro} device usb:1-1 product:a52 model:SM_A525F device:a52q transport_id:2\n`);
    mkdirSync(dirname(noOutro), { recursive: true });
    writeFileSync(join(h.dispositivos, outro, 'packages'), `${PACOTE} debuggable\n`);
    sqlite(noOutro, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('do outro');");
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");

    // The other device has no copy of its own, and the first device's is never pushed to it.
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: { ...ref, deviceId: outro } }),
      (e) => e.code === 'database_not_found');
    assert.equal(linhas(noOutro), 'do outro\n');

    const arquivo = join(h.raiz, 'local.db');
    sqlite(arquivo, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('local');");
    const local = readFileSync(arquivo);
    const log = join(h.dispositivos, 'log');
    const chamadas = readFileSync(log).length;
    const recusas = [
      [referenciaLocal(arquivo), 'deviceId'],
      [{ ...ref, deviceId: '../x' }, 'deviceId'],
      [{ ...ref, packageId: 'com.x;rm -rf' }, 'packageId'],
      [{ ...ref, path: '..' }, 'path'],
    ];
    for (const [referencia, campo] of recusas) {
      await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia }), (e) => {
        assert.equal(e.code, 'invalid_argument', JSON.stringify(e));
        assert.equal(e.details.campo, campo);
        return true;
      });
    }
    assert.equal(readFileSync(log).length, chamadas, 'no adb call for a refused reference');
    assert.deepEqual(readFileSync(arquivo), local);
    assert.equal(linhas(noAparelho), 'antes,agente\n');
  });
  rmSync(h.raiz, { recursive: true, force: true });
});

test('a failed push answers the device error and the copy stays for the next undo', async () => {
  const h = await comAparelho(async (h, rpc, { noAparelho }) => {
    await escrever(rpc, "INSERT INTO t VALUES ('agente')");
    const devices = readFileSync(join(h.dispositivos, 'devices'));
    writeFileSync(join(h.dispositivos, 'devices'), '');
    await assert.rejects(h.comando('desfazer_escritas_do_agente', { referencia: ref }),
      (e) => e.code === 'device_unreachable');
    writeFileSync(join(h.dispositivos, 'devices'), devices);
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: ref }), null);
    assert.equal(linhas(noAparelho), 'antes\n');
  });
  rmSync(h.raiz, { recursive: true, force: true });
});
