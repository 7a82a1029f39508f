// The update check and install end to end: a command harness with the updater's options, a local HTTPS feed
// on 127.0.0.1 with a throwaway certificate authority (made by openssl), and keys and signatures made by
// minisign. Installs go over a test target, never over the harness.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer as criarHttps } from 'node:https';
import { createServer as criarHttp } from 'node:http';
import {
  chmodSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Harness } from './harness.mjs';

const PLATAFORMA = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
let raiz;
let chave; // Base64 of the public-key file
let ca;
let feed; // https://127.0.0.1:port
let simples; // http://127.0.0.1:port
const rotas = new Map(); // path -> (req, res) => void
let servidores = [];

function ler(arquivo) {
  return readFileSync(arquivo);
}

function servir(req, res) {
  const rota = rotas.get(req.url);
  if (!rota) {
    res.writeHead(404);
    res.end('nao achei');
    return;
  }
  rota(req, res);
}

const corpo = (bytes, status = 200) => (req, res) => {
  res.writeHead(status, { 'content-type': 'application/octet-stream' });
  res.end(bytes);
};

before(async () => {
  raiz = mkdtempSync(join(tmpdir(), 'cvl-atualizacao-'));
  const openssl = (...args) => execFileSync('openssl', args, { cwd: raiz, stdio: 'pipe' });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Corvalen teste CA', '-keyout', 'ca.key', '-out', 'ca.pem');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', 'servidor.key', '-out', 'servidor.csr');
  writeFileSync(join(raiz, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  openssl('x509', '-req', '-in', 'servidor.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-days', '2', '-extfile', 'ext.cnf', '-out', 'servidor.pem');
  ca = join(raiz, 'ca.pem');
  for (const nome of ['chave', 'outra']) {
    execFileSync('minisign', ['-G', '-W', '-p', join(raiz, `${nome}.pub`), '-s', join(raiz, `${nome}.sec`)],
      { stdio: 'pipe' });
  }
  chave = ler(join(raiz, 'chave.pub')).toString('base64');

  const https = criarHttps({ key: ler(join(raiz, 'servidor.key')), cert: ler(join(raiz, 'servidor.pem')) }, servir);
  const http = criarHttp(servir);
  for (const s of [https, http]) await new Promise((pronto) => s.listen(0, '127.0.0.1', pronto));
  servidores = [https, http];
  feed = `https://127.0.0.1:${https.address().port}`;
  simples = `http://127.0.0.1:${http.address().port}`;
});

after(() => {
  for (const s of servidores) s.close();
  rmSync(raiz, { recursive: true, force: true });
});

// Signs `bytes` with minisign; gives the Base64 of the signature file.
function assinar(bytes, comentario, { nome = 'chave', legado = false } = {}) {
  const pasta = mkdtempSync(join(raiz, 'assinatura-'));
  const arquivo = join(pasta, 'pacote');
  writeFileSync(arquivo, bytes);
  execFileSync('minisign', ['-S', ...(legado ? ['-l'] : []), '-s', join(raiz, `${nome}.sec`), '-m', arquivo,
    '-t', comentario], { stdio: 'pipe' });
  return ler(`${arquivo}.minisig`).toString('base64');
}

function manifesto(version, url, signature, extra = {}) {
  return JSON.stringify({ version, notes: 'novidades', platforms: { [PLATAFORMA]: { url, signature } }, ...extra });
}

// A target executable in a fresh folder.
function alvo() {
  const pasta = mkdtempSync(join(raiz, 'alvo-'));
  const arquivo = join(pasta, 'corvalen');
  writeFileSync(arquivo, '#!/bin/sh\necho antigo\n');
  chmodSync(arquivo, 0o751);
  return { pasta, arquivo };
}

// A harness with the updater's options; `corpo(h, linhas, fechado)` runs while it lives (`fechado` settles
// once the harness has ended and its output is read); then its exit code and output lines are given.
async function comHarness(opcoes, corpo) {
  const h = new Harness();
  const argumentos = Object.entries(opcoes).flatMap(([k, v]) => [`--atualizacao-${k}`, v]);
  h.iniciar(argumentos);
  const linhas = [];
  createInterface({ input: h.processo.stdout }).on('line', (l) => linhas.push(l));
  const fechado = new Promise((pronto) => h.processo.on('close', (c) => pronto(c)));
  // A harness that restarted has closed its input already.
  h.processo.stdin.on('error', () => {});
  let codigo;
  try {
    await corpo(h, linhas, fechado);
  } finally {
    h.processo.stdin.end();
    codigo = await fechado;
    rmSync(h.raiz, { recursive: true, force: true });
  }
  return { codigo, linhas };
}

const falhaDeAtualizacao = (message) => (e) => {
  assert.equal(e.code, 'update_failed', JSON.stringify(e));
  if (message instanceof RegExp) assert.match(e.details.message, message);
  else assert.deepEqual(e.details, { message });
  assert.match(e.origem, /^apps\/desktop\/src\/comandos_de_atualizacao\.cpp:\d+$/);
  return true;
};

test('an offered update is found, verified, installed over the target and restarted', async () => {
  const novo = Buffer.from('#!/bin/sh\necho novo 0.2.0\n');
  rotas.set('/pacotes/corvalen-0.2.0', corpo(novo));
  // The package is reached through an HTTPS redirect.
  rotas.set('/download/latest', (req, res) => {
    res.writeHead(302, { location: `${feed}/pacotes/corvalen-0.2.0` });
    res.end();
  });
  rotas.set('/stable/latest.json',
    corpo(manifesto('0.2.0', `${feed}/download/latest`, assinar(novo, 'timestamp:1 version:0.2.0'))));
  const { pasta, arquivo } = alvo();
  const { codigo, linhas } = await comHarness(
    { feed: `${feed}/stable/latest.json`, chave, ca, alvo: arquivo },
    async (h, saida, fechado) => {
      assert.deepEqual(await h.comando('procurar_atualizacao'), { version: '0.2.0' });
      h.processo.stdin.write(`${JSON.stringify({ id: 'instalar', cmd: 'instalar_atualizacao', args: {} })}\n`);
      await fechado;
    });
  assert.equal(codigo, 0);
  assert.equal(linhas.at(-1), JSON.stringify({ reinicio: arquivo }));
  assert.ok(!linhas.some((l) => l.includes('"instalar"')), 'the install call is never answered');
  assert.deepEqual(ler(arquivo), novo);
  assert.equal(statSync(arquivo).mode & 0o7777, 0o751, 'the old mode');
  assert.deepEqual(readdirSync(pasta), ['corvalen'], 'no temporary file left');
});

test('the running version or an older one is not offered, and a check that finds nothing clears the pending one', async () => {
  const novo = Buffer.from('novo');
  const { arquivo } = alvo();
  await comHarness({ feed: `${feed}/stable/versoes.json`, chave, ca, alvo: arquivo }, async (h) => {
    const oferecer = (versao) => rotas.set('/stable/versoes.json',
      corpo(manifesto(versao, `${feed}/pacotes/novo`, assinar(novo, `version:${versao}`))));
    oferecer('0.2.0');
    assert.deepEqual(await h.comando('procurar_atualizacao'), { version: '0.2.0' });
    for (const versao of ['0.1.3', '0.1.3+outra.construcao', '0.1.3-rc.1', '0.1.2', '0.0.9']) {
      oferecer(versao);
      assert.equal(await h.comando('procurar_atualizacao'), null, versao);
    }
    await assert.rejects(h.comando('instalar_atualizacao'), falhaDeAtualizacao('nenhuma atualizacao encontrada'));
    oferecer('0.1.4-beta.1');
    assert.deepEqual(await h.comando('procurar_atualizacao'), { version: '0.1.4-beta.1' });
  });
  assert.equal(readFileSync(arquivo, 'utf8'), '#!/bin/sh\necho antigo\n');
});

test('a refused package changes nothing, leaves no file behind, and is no longer pending', async () => {
  const novo = Buffer.from('#!/bin/sh\necho novo\n');
  const assinatura = assinar(novo, 'version:0.2.0');
  rotas.set('/pacotes/bom', corpo(novo));
  rotas.set('/pacotes/adulterado', corpo(Buffer.concat([novo, Buffer.from('# a mais\n')])));
  rotas.set('/pacotes/grande', (req, res) => {
    res.writeHead(200, { 'content-length': String(600 * 1024 * 1024) });
    res.flushHeaders();
    res.destroy();
  });
  rotas.set('/pacotes/para-http', (req, res) => {
    res.writeHead(302, { location: `${simples}/pacotes/bom` });
    res.end();
  });
  const casos = [
    ['a tampered package', '/pacotes/adulterado', assinatura, 'a assinatura do pacote nao confere'],
    ['a package signed by another key', '/pacotes/bom', assinar(novo, 'version:0.2.0', { nome: 'outra' }),
      'o pacote foi assinado com outra chave que nao a chave de atualizacao'],
    ['an unsigned package', '/pacotes/bom', '',
      'a assinatura do pacote nao e um arquivo de assinatura do minisign'],
    ['an older package signed validly, offered under a newer number', '/pacotes/bom', assinar(novo, 'version:0.1.9'),
      'o comentario confiavel da assinatura nao nomeia a versao 0.2.0'],
    ['a signature over the whole file', '/pacotes/bom', assinar(novo, 'version:0.2.0', { legado: true }),
      'a assinatura do pacote nao e feita sobre o resumo BLAKE2b do arquivo'],
    ['a package that is not there', '/pacotes/sumiu', assinatura,
      'falha ao baixar o pacote de atualizacao: status HTTP 404'],
    ['a package above the size cap', '/pacotes/grande', assinatura,
      'o pacote de atualizacao passa do limite de 536870912 bytes'],
    ['a redirect to plain HTTP', '/pacotes/para-http', assinatura,
      'o pacote de atualizacao so e baixado por HTTPS; o servidor redirecionou para outro protocolo'],
  ];
  for (const [nome, caminho, signature, message] of casos) {
    rotas.set('/stable/recusa.json', corpo(manifesto('0.2.0', `${feed}${caminho}`, signature)));
    const { pasta, arquivo } = alvo();
    const antes = ler(arquivo);
    await comHarness({ feed: `${feed}/stable/recusa.json`, chave, ca, alvo: arquivo }, async (h) => {
      assert.deepEqual(await h.comando('procurar_atualizacao'), { version: '0.2.0' }, nome);
      await assert.rejects(h.comando('instalar_atualizacao'), falhaDeAtualizacao(message), nome);
      await assert.rejects(h.comando('instalar_atualizacao'), falhaDeAtualizacao('nenhuma atualizacao encontrada'));
      // A new check makes the install possible again.
      assert.deepEqual(await h.comando('procurar_atualizacao'), { version: '0.2.0' }, nome);
    });
    assert.deepEqual(ler(arquivo), antes, nome);
    assert.equal(statSync(arquivo).mode & 0o7777, 0o751, nome);
    assert.deepEqual(readdirSync(pasta), ['corvalen'], nome);
  }
});

test('a failed check keeps the pending update, which can still be installed', async () => {
  const novo = Buffer.from('novo 0.3.0');
  rotas.set('/pacotes/0.3.0', corpo(novo));
  rotas.set('/stable/oscila.json', corpo(manifesto('0.3.0', `${feed}/pacotes/0.3.0`, assinar(novo, 'version:0.3.0'))));
  const { arquivo } = alvo();
  const { codigo, linhas } = await comHarness({ feed: `${feed}/stable/oscila.json`, chave, ca, alvo: arquivo },
    async (h, saida, fechado) => {
      assert.deepEqual(await h.comando('procurar_atualizacao'), { version: '0.3.0' });
      rotas.set('/stable/oscila.json', corpo('servidor fora', 503));
      await assert.rejects(h.comando('procurar_atualizacao'),
        falhaDeAtualizacao('falha ao baixar o manifesto de atualizacao: status HTTP 503'));
      h.processo.stdin.write(`${JSON.stringify({ id: 9, cmd: 'instalar_atualizacao', args: {} })}\n`);
      await fechado;
    });
  assert.equal(codigo, 0);
  assert.equal(linhas.at(-1), JSON.stringify({ reinicio: arquivo }));
  assert.deepEqual(ler(arquivo), novo);
});

test('a check fails with the updater text for a bad feed or settings, and nothing is pending', async () => {
  rotas.set('/stable/grande.json', corpo(Buffer.alloc(1024 * 1024 + 1, 0x20)));
  // Sent in chunks, with no length announced: the cap counts the bytes as they come.
  rotas.set('/stable/aos-pedacos.json', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.write(Buffer.alloc(700 * 1024, 0x20));
    res.end(Buffer.alloc(700 * 1024, 0x20));
  });
  rotas.set('/stable/quebrado.json', corpo('{"version":'));
  rotas.set('/stable/outra.json', corpo(JSON.stringify({
    version: '9.0.0', platforms: { 'windows-x86_64': { url: `${feed}/x`, signature: 'eA==' } },
  })));
  rotas.set('/stable/pacote-http.json', corpo(manifesto('9.0.0', `${simples}/x`, 'eA==')));
  rotas.set('/stable/para-http.json', (req, res) => {
    res.writeHead(301, { location: `${simples}/stable/latest.json` });
    res.end();
  });
  const casos = [
    [{ feed: `${feed}/stable/grande.json`, chave, ca }, 'o manifesto de atualizacao passa do limite de 1048576 bytes'],
    [{ feed: `${feed}/stable/aos-pedacos.json`, chave, ca },
      'o manifesto de atualizacao passa do limite de 1048576 bytes'],
    [{ feed: `${feed}/stable/quebrado.json`, chave, ca }, 'o manifesto de atualizacao nao e um objeto JSON'],
    [{ feed: `${feed}/stable/outra.json`, chave, ca }, `o manifesto de atualizacao nao tem pacote para ${PLATAFORMA}`],
    [{ feed: `${feed}/stable/pacote-http.json`, chave, ca },
      'o pacote de atualizacao so e baixado por HTTPS'],
    [{ feed: `${feed}/stable/para-http.json`, chave, ca },
      'o manifesto de atualizacao so e baixado por HTTPS; o servidor redirecionou para outro protocolo'],
    [{ feed: `${feed}/stable/sumiu.json`, chave, ca }, 'falha ao baixar o manifesto de atualizacao: status HTTP 404'],
    // The throwaway authority is not trusted without the option.
    [{ feed: `${feed}/stable/grande.json`, chave }, /^falha ao baixar o manifesto de atualizacao: SSL certificate problem/],
    [{ feed: `${simples}/stable/latest.json`, chave, ca },
      `o endereco de atualizacao nao usa HTTPS: ${simples}/stable/latest.json`],
    [{ feed: `${feed}/stable/latest.json`, chave: 'abc', ca }, 'a chave publica de atualizacao nao esta em Base64'],
  ];
  for (const [opcoes, message] of casos) {
    await comHarness(opcoes, async (h) => {
      await assert.rejects(h.comando('procurar_atualizacao'), falhaDeAtualizacao(message), JSON.stringify(opcoes));
      await assert.rejects(h.comando('instalar_atualizacao'), falhaDeAtualizacao('nenhuma atualizacao encontrada'));
    });
  }
});

test('the harness refuses an unknown option or one without its value', async () => {
  for (const argumentos of [['--atualizacao-feeds', 'x'], ['--atualizacao-alvo']]) {
    const h = new Harness();
    h.iniciar(argumentos);
    h.processo.stdin.end();
    assert.equal(await h.encerrado, 2, argumentos.join(' '));
    rmSync(h.raiz, { recursive: true, force: true });
  }
});
