// The official MCP TypeScript SDK client against the server that the command harness starts, exactly as an
// assistant connects: the URL and the bearer token come from the client configuration (`configuracao_mcp`).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import diagnosticsChannel from 'node:diagnostics_channel';
import net from 'node:net';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ErrorCode } from '@modelcontextprotocol/sdk/types.js';

import { Harness, referenciaLocal, sqlite } from './harness.mjs';

let h;
let cliente;
let arquivo;

before(async () => {
  h = new Harness();
  arquivo = join(h.raiz, 'sdk.db');
  sqlite(arquivo, "CREATE TABLE pessoas (id INTEGER PRIMARY KEY, nome TEXT); INSERT INTO pessoas (nome) VALUES ('Ana');");
  h.iniciar();
  await h.comando('atualizar_bancos_visiveis', { bancos: [referenciaLocal(arquivo)] });
  const { url, autorizacao } = await h.ligacao();
  cliente = new Client({ name: 'corvalen-peer-test', version: '1.0.0' });
  await cliente.connect(new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: autorizacao } },
  }));
});

after(async () => {
  await cliente?.close();
  await h.encerrar();
});

test('the SDK initialises and sees the server', () => {
  assert.deepEqual(cliente.getServerVersion(), { name: 'corvalen', version: process.env.CVL_VERSAO });
  assert.deepEqual(cliente.getServerCapabilities(), { tools: {} });
});

test('tools/list gives the six tools in catalogue order', async () => {
  const { tools } = await cliente.listTools();
  assert.deepEqual(tools.map((t) => t.name),
    ['contexto_atual', 'listar_bancos', 'listar_tabelas', 'descrever_tabela', 'consultar', 'escrever']);
  const consultar = tools.find((t) => t.name === 'consultar');
  assert.deepEqual(consultar.inputSchema.required, ['banco', 'sql']);
  assert.equal(consultar.inputSchema.properties.limite.type, 'integer');
});

test('a read and a write through the SDK', async () => {
  const banco = `local.arquivo/${arquivo}`;
  const leitura = await cliente.callTool({ name: 'consultar', arguments: { banco, sql: 'SELECT nome FROM pessoas' } });
  assert.equal(leitura.isError, false);
  assert.deepEqual(JSON.parse(leitura.content[0].text).rows, [['Ana']]);

  const escrita = await cliente.callTool({
    name: 'escrever', arguments: { banco, sql: "INSERT INTO pessoas (nome) VALUES ('Bia')" },
  });
  assert.equal(escrita.isError, false);
  assert.equal(escrita.content[0].text, '{"linhasAfetadas":1}');
  assert.equal(sqlite(arquivo, 'SELECT group_concat(nome) FROM pessoas;'), 'Ana,Bia\n');
});

test('a failed tool comes back as a result with isError, not as a protocol error', async () => {
  const falha = await cliente.callTool({ name: 'consultar', arguments: { banco: 'nao/existe.db', sql: 'SELECT 1' } });
  assert.equal(falha.isError, true);
  assert.deepEqual(falha.content, [{ type: 'text', text: 'cvl:error.database_not_found' }]);
});

// The SDK's ping, its health check, is answered with an empty result.
test('ping is answered with an empty result', async () => {
  assert.deepEqual(await cliente.ping(), {});
});

// After initialize the SDK sends the version the server announced in every request's MCP-Protocol-Version;
// a version that the server does not speak is refused, a missing header is allowed.
test('the protocol version header is checked when present', async () => {
  const { url, autorizacao } = await h.ligacao();
  assert.equal(cliente.transport.protocolVersion, '2025-06-18');
  const postar = (extra, body) => fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: autorizacao, ...extra },
    body,
  });
  const lista = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}';
  for (const versao of ['2025-06-18', '2025-03-26', '2025-11-25']) {
    const r = await postar({ 'mcp-protocol-version': versao }, lista);
    assert.equal(r.status, 200, versao);
    assert.equal(JSON.parse(await r.text()).result.tools.length, 6);
  }
  assert.equal((await postar({}, lista)).status, 200);
  for (const versao of ['x', '1999-01-01', '2024-11-05']) {
    const r = await postar({ 'mcp-protocol-version': versao }, lista);
    assert.equal(r.status, 400, versao);
    assert.match(await r.text(), /unsupported MCP-Protocol-Version/);
  }
});

// Batching left the protocol; a batch, or a body that is no object, is told so instead of waiting for ever.
test('a batch or a bare value is refused with -32600', async () => {
  const { url, autorizacao } = await h.ligacao();
  for (const body of ['[{"jsonrpc":"2.0","id":1,"method":"tools/list"}]', '[]', '"tools/list"', '7', 'null']) {
    const r = await fetch(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: autorizacao },
      body,
    });
    assert.equal(r.status, 400, body);
    const erro = await r.json();
    assert.equal(erro.error.code, ErrorCode.InvalidRequest, body);
    assert.equal(erro.id, null);
  }
  const { tools } = await cliente.listTools();
  assert.equal(tools.length, 6);
});

test('a run of calls through the SDK reuses its connection', async () => {
  const banco = `local.arquivo/${arquivo}`;
  let conexoes = 0;
  const contar = () => { conexoes++; };
  diagnosticsChannel.subscribe('undici:client:connected', contar);
  try {
    for (let i = 0; i < 20; i++) {
      const r = await cliente.callTool({ name: 'consultar', arguments: { banco, sql: `SELECT ${i} AS n` } });
      assert.equal(r.isError, false);
      assert.deepEqual(JSON.parse(r.content[0].text).rows, [[i]]);
    }
  } finally {
    diagnosticsChannel.unsubscribe('undici:client:connected', contar);
  }
  assert.ok(conexoes < 10, `20 calls opened ${conexoes} connections`);
});

// A second SDK client with a wrong token is refused on connect, and the first one goes on unharmed.
test('a client with a wrong token cannot connect', async () => {
  const { url } = await h.ligacao();
  const intruso = new Client({ name: 'intruso', version: '1.0.0' });
  await assert.rejects(intruso.connect(new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: 'Bearer 00000000-0000-4000-8000-000000000000' } },
  })), (e) => e.code === 401);
  const { tools } = await cliente.listTools();
  assert.equal(tools.length, 6);
});

test('a wrong token is refused with 401', async () => {
  const { url } = await h.ligacao();
  const resposta = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer 00000000-0000-4000-8000-000000000000' },
    body: '{"jsonrpc":"2.0","id":1,"method":"tools/list"}',
  });
  assert.equal(resposta.status, 401);
  assert.equal(await resposta.text(), 'null');
});

// Idle and trickling connections cost the server no serving thread: with hundreds held open, a real client is
// answered at once. The bound is generous for a shared machine; the server closes the idle ones after 2 s.
test('idle and trickling connections do not hold up a real client', async () => {
  const { url } = await h.ligacao();
  const { hostname, port } = new URL(url);
  const abertas = [];
  const abrir = () => new Promise((resolve) => {
    const s = net.connect({ host: hostname, port: Number(port) }, () => resolve(s));
    s.on('error', () => resolve(s));
    abertas.push(s);
  });
  try {
    await Promise.all(Array.from({ length: 500 }, abrir));
    const gotejantes = await Promise.all(Array.from({ length: 100 }, abrir));
    for (const s of gotejantes) s.write('POST /mcp HTTP/1.1\r\nX-Lento: ');
    const pingos = setInterval(() => { for (const s of gotejantes) if (!s.destroyed) s.write('a'); }, 100);
    try {
      const inicio = performance.now();
      const { tools } = await cliente.listTools();
      assert.equal(tools.length, 6);
      assert.ok(performance.now() - inicio < 5000, `tools/list took ${performance.now() - inicio} ms`);
    } finally {
      clearInterval(pingos);
    }
  } finally {
    for (const s of abertas) s.destroy();
  }
});
