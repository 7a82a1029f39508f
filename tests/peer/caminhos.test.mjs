// Two device databases whose paths differ only in "/" and "_" ("databases/a/b.db", "databases/a_b.db"):
// each has its own working copy and its own before-agent copy, through the assistant's tools, the window's
// commands and the undo.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { PACOTE, ClienteRpc, Harness, referenciaDoAparelho, sqlite } from './harness.mjs';

const linhas = (arquivo) => sqlite(arquivo, 'SELECT group_concat(v) FROM t;');

test('two databases whose paths differ only in "/" and "_" are kept, written and undone each on its own', async () => {
  const caminhos = ['databases/a/b.db', 'databases/a_b.db'];
  const h = new Harness();
  const dados = h.criarAparelho();
  for (const caminho of caminhos) {
    mkdirSync(dirname(join(dados, caminho)), { recursive: true });
    sqlite(join(dados, caminho), `CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('${caminho}');`);
  }
  h.iniciar();
  try {
    const refs = caminhos.map((caminho) => referenciaDoAparelho(caminho));
    await h.comando('atualizar_bancos_visiveis', { bancos: refs });
    const rpc = new ClienteRpc(await h.ligacao());
    // The assistant's first write to each keeps a copy of each.
    for (const caminho of caminhos) {
      assert.deepEqual((await rpc.ferramenta('escrever', {
        banco: `${PACOTE}/${caminho}`, sql: "INSERT INTO t VALUES ('agente')",
      })).valor, { linhasAfetadas: 1 });
    }
    for (const [i, caminho] of caminhos.entries()) {
      assert.equal(linhas(join(dados, caminho)), `${caminho},agente\n`);
      const pagina = await h.comando('consultar_tabela', { referencia: refs[i], tabela: 't', offset: 0, limit: 10, orderBy: null });
      assert.deepEqual(pagina.rows, [[caminho], ['agente']]);
      const consulta = await rpc.ferramenta('consultar', { banco: `${PACOTE}/${caminho}`, sql: 'SELECT group_concat(v) FROM t' });
      assert.equal(consulta.texto.includes(`${caminho},agente`), true, consulta.texto);
    }
    assert.equal(h.retratos().length, 2, h.retratos().join(', '));
    // Each undo puts back its own database's copy, and leaves the other one alone.
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: refs[1] }), null);
    assert.equal(linhas(join(dados, caminhos[1])), `${caminhos[1]}\n`);
    assert.equal(linhas(join(dados, caminhos[0])), `${caminhos[0]},agente\n`);
    assert.equal(await h.comando('desfazer_escritas_do_agente', { referencia: refs[0] }), null);
    assert.equal(linhas(join(dados, caminhos[0])), `${caminhos[0]}\n`);
    for (const [i, caminho] of caminhos.entries()) {
      const pagina = await h.comando('consultar_tabela', { referencia: refs[i], tabela: 't', offset: 0, limit: 10, orderBy: null });
      assert.deepEqual(pagina.rows, [[caminho]]);
    }
  } finally {
    await h.encerrar();
  }
});
