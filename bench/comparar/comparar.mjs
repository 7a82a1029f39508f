#!/usr/bin/env node
// The comparison program: builds the benchmark database, runs each workload of the program beside the
// anchor it is judged against, in one run and interleaved (one call of ours, one of the anchor, the order
// flipped every round), and prints one line per workload with both medians and the ratio.
//
// Ours is the command harness (cvl-harness) in a private environment: its commands on its stdin, its MCP
// server over HTTP. The anchors are SQLite itself: cvl-ancora (a page read through the C API, timed in its
// own process), the sqlite3 shell, and the reference SQLite MCP server pinned in this folder's package.json
// and package-lock.json, installed here with `npm ci` (every package checked against the lock file's
// integrity hash) before it is first started. Only the ratios mean much: the machine is shared.
//
// Run by hand, never by ctest:  node bench/comparar/comparar.mjs [options]   (--help lists them)
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { bancoGuardado, criarBanco, sqlite, TABELA, tamanho } from './banco.mjs';
import { cronometrar, mediana, ms, quantil } from './figuras.mjs';
import { lerOpcoes } from './opcoes.mjs';

const AQUI = dirname(fileURLToPath(import.meta.url));
const RAIZ = resolve(AQUI, '..', '..');
const APARELHO = 'emulator-5554';
const PAR = join(AQUI, 'node_modules/mcp-server-sqlite-npx/dist/index.js');

const AJUDA = `uso: node bench/comparar/comparar.mjs [opcoes]

  --harness CAMINHO     cvl-harness (padrao: build/ci/tools/harness/cvl-harness)
  --ancora CAMINHO      cvl-ancora (padrao: build/ci/bench/cvl-ancora)
  --adb CAMINHO         o adb falso da varredura (padrao: tests/fixtures/fake-adb)
  --linhas N            linhas do banco de teste (padrao: 1000000, cerca de 120 MB com o -wal)
  --pacotes N           pacotes do aparelho varrido (padrao: 200; 300 bancos para 200 pacotes)
  --tamanhos A,B,C      roda cada carga escolhida num banco de cada tamanho (linhas); sem esta opcao, so
                        celula e abrir, em 10000, o de --linhas e 5000000. Os bancos ficam guardados em
                        bench/comparar/.cache/bancos e sao copiados dali nas rodadas seguintes
  --rodadas N           multiplica as rodadas de cada carga (padrao: 1)
  --so A,B              so estas cargas: ${'pagina1,processos,frio,leituras20,ultima,viradas,mcp,mcp20,mcp-pequeno,mcp-sdk,mcp-sdk20,mcp-sdk-piso,celula,ocupado,abrir,leituraNaEdicao,varredura'}
  --pasta CAMINHO       pasta de trabalho (padrao: uma nova em $TMPDIR, apagada no fim)
  --manter              nao apaga a pasta de trabalho no fim
  --help                esta ajuda

Cada linha: carga | nossa mediana | mediana da ancora | razao | meta. No fim, o pico de memoria do harness.`;

// --- Options ---------------------------------------------------------------------------------------------

function opcoes(argv) {
  return lerOpcoes(argv, {
    harness: join(RAIZ, 'build/ci/tools/harness/cvl-harness'),
    ancora: join(RAIZ, 'build/ci/bench/cvl-ancora'),
    adb: join(RAIZ, 'tests/fixtures/fake-adb'),
    linhas: 1_000_000,
    pacotes: 200,
    tamanhos: null,
    rodadas: 1,
    so: null,
    pasta: null,
    manter: false,
  }, (o, a, { valor, numero }) => {
    if (a === '--harness') o.harness = resolve(valor());
    else if (a === '--ancora') o.ancora = resolve(valor());
    else if (a === '--pacotes') o.pacotes = numero();
    else if (a === '--tamanhos') {
      o.tamanhos = valor().split(',').map(Number);
      if (o.tamanhos.some((n) => !Number.isInteger(n) || n < 1)) throw new Error('--tamanhos pede inteiros positivos');
    }
    else return false;
    return true;
  });
}

// --- Figures ---------------------------------------------------------------------------------------------

const linhasImpressas = [];
// The size the driver runs a workload at, printed before each of its lines ('' when it runs once).
let rotuloDoTamanho = '';
function imprimir(linha) {
  const l = rotuloDoTamanho ? `[${rotuloDoTamanho}] ${linha}` : linha;
  linhasImpressas.push(l);
  console.log(l);
}

// One line: both medians, the ratio and the goal (a bound on the ratio), with extras such as p95 and errors. A
// line without a goal (`meta` null) is a floor that explains another line.
function relatar({ carga, nossos, ancora, nomeDaAncora, meta, extra = '' }) {
  const a = mediana(nossos);
  const b = mediana(ancora);
  const razao = a / b;
  const cumprida = Number.isFinite(razao) && razao <= meta;
  const juizo = meta === null ? 'piso, sem meta' : `meta <= ${meta}x: ${cumprida ? 'cumprida' : 'nao cumprida'}`;
  imprimir(`${carga} | nosso ${ms(a)} | ${nomeDaAncora} ${ms(b)} | razao ${razao.toFixed(2)}x | ` +
           `${juizo}${extra ? ` | ${extra}` : ''}`);
}

// Runs `nosso` and `ancora` in turn, `vezes` rounds, flipping which goes first each round, after `aquecer`
// untimed rounds; gives the times of each, in ms.
async function intercalar(vezes, nosso, ancora, aquecer = 1) {
  for (let i = 0; i < aquecer; i++) {
    await nosso(i);
    await ancora(i);
  }
  const a = [];
  const b = [];
  for (let i = 0; i < vezes; i++) {
    const par = [[nosso, a], [ancora, b]];
    if (i % 2 === 1) par.reverse();
    for (const [f, destino] of par) destino.push(await f(i));
  }
  return [a, b];
}

// --- Processes -------------------------------------------------------------------------------------------

// The peak resident memory of a live process, in MiB, from the kernel's high-water mark.
function picoDeMemoria(pid) {
  try {
    const linha = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
    return Number(linha.split(/\s+/)[1]) / 1024;
  } catch {
    return NaN;
  }
}

let maiorPico = 0;

// The CPU time a live process has used so far, its threads' and those already ended, in ms (the kernel
// counts it in clock ticks of 10 ms: take the difference over many calls).
const TIQUES_POR_SEGUNDO = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout) || 100;
function tempoDeCpu(pid) {
  const campos = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(campos[11]) + Number(campos[12])) * 1000) / TIQUES_POR_SEGUNDO;
}

// --- Cores ----------------------------------------------------------------------------------------------

// A kernel CPU list ("0-3,6") as core numbers.
function nucleosDaLista(texto) {
  const nucleos = [];
  for (const parte of texto.trim().split(',').filter(Boolean)) {
    const [de, ate = de] = parte.split('-').map(Number);
    for (let n = de; n <= ate; n++) nucleos.push(n);
  }
  return nucleos;
}

// The cores this process may run on (as `taskset` left it), and the machine's online cores.
function nucleosDoProcesso() {
  const linha = readFileSync('/proc/self/status', 'utf8').split('\n').find((l) => l.startsWith('Cpus_allowed_list:'));
  return nucleosDaLista(linha.split(':')[1]);
}
function nucleosDaMaquina() {
  try {
    return nucleosDaLista(readFileSync('/sys/devices/system/cpu/online', 'utf8'));
  } catch {
    return nucleosDoProcesso();
  }
}

// Each core's busy and total clock ticks so far, from /proc/stat.
function tiquesPorNucleo() {
  const tiques = new Map();
  for (const l of readFileSync('/proc/stat', 'utf8').split('\n')) {
    const m = /^cpu(\d+) (.*)$/.exec(l);
    if (!m) continue;
    const v = m[2].trim().split(/\s+/).map(Number);
    const total = v.reduce((a, b) => a + b, 0);
    tiques.set(Number(m[1]), { ocupado: total - v[3] - (v[4] ?? 0), total });
  }
  return tiques;
}

// The least busy over a short look of `nucleos`, or undefined when the list is empty.
async function nucleoMaisLivre(nucleos) {
  if (nucleos.length === 0) return undefined;
  const antes = tiquesPorNucleo();
  await new Promise((r) => setTimeout(r, 300));
  const depois = tiquesPorNucleo();
  const carga = (n) => {
    const [a, d] = [antes.get(n), depois.get(n)];
    return a && d && d.total > a.total ? (d.ocupado - a.ocupado) / (d.total - a.total) : 1;
  };
  return [...nucleos].sort((x, y) => carga(x) - carga(y))[0];
}

// Puts every thread of this process on `nucleos`; false when `taskset` could not.
function fixarEsteProcesso(nucleos) {
  const r = spawnSync('taskset', ['-a', '-p', '-c', nucleos.join(','), String(process.pid)], { stdio: 'ignore' });
  return r.status === 0;
}

// One command harness in its own home, cache and temporary folders.
class Harness {
  constructor(o, pasta, extra = {}) {
    this.raiz = mkdtempSync(join(pasta, 'harness-'));
    for (const p of ['home', 'cache', 'tmp', 'dados']) mkdirSync(join(this.raiz, p), { mode: 0o700 });
    this.env = {
      PATH: process.env.PATH,
      HOME: join(this.raiz, 'home'),
      XDG_CACHE_HOME: join(this.raiz, 'cache'),
      XDG_DATA_HOME: join(this.raiz, 'dados'),
      TMPDIR: join(this.raiz, 'tmp'),
      ...extra,
    };
    this.caminho = o.harness;
    this.proximo = 1;
    this.pendentes = new Map();
    this.canal = 1;
  }

  iniciar() {
    this.processo = spawn(this.caminho, [], { env: this.env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.fim = new Promise((r) => this.processo.on('exit', r));
    createInterface({ input: this.processo.stdout }).on('line', (linha) => {
      const evento = JSON.parse(linha);
      if (!('id' in evento)) return;
      const pendente = this.pendentes.get(JSON.stringify(evento.id));
      this.pendentes.delete(JSON.stringify(evento.id));
      pendente?.(evento);
    });
    return this;
  }

  // Resolves with the answer; rejects with the error record or text.
  comando(cmd, args = {}) {
    const id = this.proximo++;
    const resposta = new Promise((ok, falha) => {
      this.pendentes.set(JSON.stringify(id), (e) => ('ok' in e ? ok(e.ok) : falha(new Error(JSON.stringify(e.err)))));
    });
    this.processo.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    return resposta;
  }

  novoCanal() {
    return { __cvl_canal: this.canal++ };
  }

  async encerrar() {
    const pico = picoDeMemoria(this.processo.pid);
    if (Number.isFinite(pico)) maiorPico = Math.max(maiorPico, pico);
    this.processo.stdin.end();
    await this.fim;
    return pico;
  }
}

// cvl-ancora, kept running: one page read per request, timed inside it.
class Ancora {
  constructor(caminho) {
    this.processo = spawn(caminho, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.fila = [];
    createInterface({ input: this.processo.stdout }).on('line', (linha) => this.fila.shift()(linha));
  }

  // The time of one open + statement + close, in ms.
  ler(arquivo, sql) {
    return new Promise((ok, falha) => {
      this.fila.push((linha) => {
        if (linha.startsWith('erro')) falha(new Error(`cvl-ancora: ${linha}`));
        else ok(Number(linha.split(' ')[0]) / 1e6);
      });
      this.processo.stdin.write(`${arquivo}\t${sql}\n`);
    });
  }

  encerrar() {
    this.processo.stdin.end();
  }
}

function rodar(programa, args, opcoesDoSpawn = {}) {
  return new Promise((ok, falha) => {
    const p = spawn(programa, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opcoesDoSpawn });
    let saida = '';
    let erros = '';
    p.stdout.on('data', (d) => { saida += d; });
    p.stderr.on('data', (d) => { erros += d; });
    p.on('error', falha);
    p.on('exit', (codigo) => (codigo === 0 ? ok(saida) : falha(new Error(`${programa} saiu com ${codigo}: ${erros}`))));
  });
}

// --- MCP clients -----------------------------------------------------------------------------------------

// Our server: one JSON-RPC message per HTTP request, as any client posts it. The request goes out on a plain
// socket and the answer is read to the end (the server closes every connection), so the client costs about
// what the peer's line client does; Node's fetch adds some 2 ms of its own to every request.
class ClienteHttp {
  constructor(url, autorizacao) {
    this.url = new URL(url);
    this.autorizacao = autorizacao;
    this.proximo = 1;
  }

  async consultar(banco, sql) {
    const corpo = JSON.stringify({
      jsonrpc: '2.0', id: this.proximo++, method: 'tools/call',
      params: { name: 'consultar', arguments: { banco, sql, limite: 50 } },
    });
    const resposta = await this.postar(corpo);
    const fimDoCabecalho = resposta.indexOf('\r\n\r\n');
    const status = Number(resposta.slice(0, fimDoCabecalho).split(' ')[1]);
    const texto = resposta.slice(fimDoCabecalho + 4);
    if (status !== 200) throw new Error(`status ${status}: ${texto}`);
    const { result } = JSON.parse(texto);
    if (result.isError) throw new Error(result.content[0].text);
    return JSON.parse(result.content[0].text);
  }

  postar(corpo) {
    return new Promise((ok, falha) => {
      const partes = [];
      const socket = connect(Number(this.url.port), this.url.hostname, () => {
        socket.write(`POST ${this.url.pathname} HTTP/1.1\r\nHost: ${this.url.host}\r\n` +
          `Content-Type: application/json\r\nAuthorization: ${this.autorizacao}\r\n` +
          `Content-Length: ${Buffer.byteLength(corpo)}\r\n\r\n${corpo}`);
      });
      socket.on('data', (parte) => partes.push(parte));
      socket.on('end', () => ok(Buffer.concat(partes).toString('utf8')));
      socket.on('error', falha);
    });
  }
}

// The peer over stdio: newline-delimited JSON-RPC, after the protocol's handshake.
class ClienteStdio {
  constructor(o, arquivo) {
    this.processo = spawn(process.execPath, [PAR, arquivo],
      { stdio: ['pipe', 'pipe', 'ignore'] });
    this.proximo = 1;
    this.pendentes = new Map();
    createInterface({ input: this.processo.stdout }).on('line', (linha) => {
      let msg;
      try {
        msg = JSON.parse(linha);
      } catch {
        return;
      }
      const pendente = this.pendentes.get(msg.id);
      this.pendentes.delete(msg.id);
      pendente?.(msg);
    });
  }

  pedir(method, params) {
    const id = this.proximo++;
    const resposta = new Promise((ok) => this.pendentes.set(id, ok));
    this.processo.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    return resposta;
  }

  async iniciar() {
    const r = await this.pedir('initialize', {
      protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'comparar', version: '1' },
    });
    if (r.error) throw new Error(`par: ${JSON.stringify(r.error)}`);
    this.processo.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' })}\n`);
    return this;
  }

  async consultar(sql) {
    const r = await this.pedir('tools/call', { name: 'read_query', arguments: { query: sql } });
    if (r.error) throw new Error(JSON.stringify(r.error));
    if (r.result.isError) throw new Error(r.result.content[0].text);
    return JSON.parse(r.result.content[0].text);
  }

  encerrar() {
    this.processo.stdin.end();
    this.processo.kill();
  }
}

// The official MCP TypeScript SDK as the client on both sides, as an assistant built on it connects: its
// Streamable HTTP transport to our server (the URL and the header of the client configuration), its stdio
// transport to the peer, which it starts itself. Loaded only after `npm ci` has installed it.
async function sdk() {
  const [{ Client }, { StreamableHTTPClientTransport }, { StdioClientTransport }] = await Promise.all([
    import('@modelcontextprotocol/sdk/client/index.js'),
    import('@modelcontextprotocol/sdk/client/streamableHttp.js'),
    import('@modelcontextprotocol/sdk/client/stdio.js'),
  ]);
  return { Client, StreamableHTTPClientTransport, StdioClientTransport };
}

// One SDK client of either side. `lado` is {url, autorizacao, banco} for ours or {arquivo} for the peer.
class ClienteSdk {
  static async ligar(lado) {
    const { Client, StreamableHTTPClientTransport, StdioClientTransport } = await sdk();
    const c = new ClienteSdk();
    c.cliente = new Client({ name: 'comparar', version: '1' });
    c.lado = lado;
    const transporte = lado.url
      ? new StreamableHTTPClientTransport(new URL(lado.url), { requestInit: { headers: { Authorization: lado.autorizacao } } })
      : new StdioClientTransport({ command: process.execPath, args: [PAR, lado.arquivo], stderr: 'ignore' });
    await c.cliente.connect(transporte);
    return c;
  }

  // The rows of one read of 50 rows; a failed tool or an answer without them is an error.
  async consultar(sql) {
    const r = this.lado.url
      ? await this.cliente.callTool({ name: 'consultar', arguments: { banco: this.lado.banco, sql, limite: 50 } })
      : await this.cliente.callTool({ name: 'read_query', arguments: { query: sql } });
    if (r.isError) throw new Error(r.content[0].text);
    const dados = JSON.parse(r.content[0].text);
    const linhas = dados.rows ?? dados;
    if (linhas.length !== 50) throw new Error(`resposta com ${linhas.length} linhas`);
    return linhas;
  }

  encerrar() {
    return this.cliente.close();
  }
}

// A client process of the workload with 20 clients: `node comparar.mjs --cliente-sdk LADO` with LADO the
// side as JSON. It connects, prints "pronto", then for each line "N" on its stdin makes N calls in a row and
// prints their times (ms) and errors as one JSON line.
async function processoClienteSdk(lado) {
  const cliente = await ClienteSdk.ligar(lado);
  const sql = `SELECT * FROM ${TABELA} LIMIT 50`;
  process.stdout.write('pronto\n');
  for await (const linha of createInterface({ input: process.stdin })) {
    const tempos = [];
    const erros = [];
    for (let i = 0; i < Number(linha); i++) {
      const inicio = performance.now();
      try {
        await cliente.consultar(sql);
        tempos.push(performance.now() - inicio);
      } catch (e) {
        erros.push(`${e.message}${e.cause ? ` (${e.cause.code ?? e.cause.message})` : ''}`.slice(0, 300));
      }
    }
    process.stdout.write(`${JSON.stringify({ tempos, erros })}\n`);
  }
  await cliente.encerrar();
}

// The parent's end of one such client process.
class ProcessoSdk {
  constructor(lado) {
    this.processo = spawn(process.execPath, [fileURLToPath(import.meta.url), '--cliente-sdk', JSON.stringify(lado)],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    this.fila = [];
    this.pronto = new Promise((ok, falha) => {
      this.fila.push(() => ok(this));
      this.processo.on('exit', (codigo) => falha(new Error(`cliente do SDK saiu com ${codigo}`)));
    });
    createInterface({ input: this.processo.stdout }).on('line', (linha) => this.fila.shift()?.(linha));
  }

  rodada(n) {
    return new Promise((ok) => {
      this.fila.push((linha) => ok(JSON.parse(linha)));
      this.processo.stdin.write(`${n}\n`);
    });
  }

  encerrar() {
    const fim = new Promise((r) => this.processo.on('exit', r));
    this.processo.stdin.end();
    return fim;
  }
}

// The floor of the SDK's HTTP client: `node comparar.mjs --piso-http ARQUIVO` serves, on a port of loopback
// that it prints, a recorded answer of our server (ARQUIVO: {corpo}, the body of one `consultar`) to every
// call, with our server's status lines and header fields, and does no other work: what an SDK call over HTTP
// costs with a server that takes no time.
function servidorPiso(arquivo) {
  const { corpo } = JSON.parse(readFileSync(arquivo, 'utf8'));
  const resto = corpo.slice(corpo.indexOf(','));
  const mantida = 'connection: keep-alive\r\nkeep-alive: timeout=5\r\n\r\n';
  const responder = (cabecalho, texto) => {
    if (!cabecalho.startsWith('POST ')) return `HTTP/1.1 405 Method Not Allowed\r\nallow: POST\r\ncontent-length: 0\r\n${mantida}`;
    // The SDK writes its ids as numbers and never puts "id" inside its parameters before the id itself.
    const id = /"id":(\d+)/.exec(texto)?.[1];
    if (id === undefined) return `HTTP/1.1 202 Accepted\r\ncontent-length: 0\r\n${mantida}`;
    const resposta = texto.includes('"method":"initialize"')
      ? `{"id":${id},"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"piso","version":"1"}}}`
      : `{"id":${id}${resto}`;
    return `HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: ${Buffer.byteLength(resposta)}\r\n${mantida}${resposta}`;
  };
  const servidor = createServer((socket) => {
    socket.setNoDelay(true);
    let recebido = Buffer.alloc(0);
    socket.on('data', (parte) => {
      recebido = recebido.length ? Buffer.concat([recebido, parte]) : parte;
      for (;;) {
        const fim = recebido.indexOf('\r\n\r\n');
        if (fim < 0) return;
        const cabecalho = recebido.subarray(0, fim).toString('latin1');
        const tamanho = Number(/\r\ncontent-length: *(\d+)/i.exec(cabecalho)?.[1] ?? 0);
        if (recebido.length < fim + 4 + tamanho) return;
        const texto = recebido.subarray(fim + 4, fim + 4 + tamanho).toString('utf8');
        recebido = recebido.subarray(fim + 4 + tamanho);
        socket.write(responder(cabecalho, texto));
      }
    });
    socket.on('error', () => {});
  });
  servidor.listen(0, '127.0.0.1', () => process.stdout.write(`${servidor.address().port}\n`));
  process.stdin.on('end', () => process.exit(0)).resume();
}

// --- Setup -----------------------------------------------------------------------------------------------

// The peer's packages, installed from the lock file once per lock file.
function instalarPar() {
  const lock = readFileSync(join(AQUI, 'package-lock.json'));
  const marca = join(AQUI, 'node_modules', '.comparar-lock');
  const hash = createHash('sha256').update(lock).update(readFileSync(join(AQUI, 'package.json'))).digest('hex');
  if (existsSync(marca) && readFileSync(marca, 'utf8') === hash) return;
  console.error('comparar: npm ci do par (a primeira vez compila o modulo sqlite3 do par)...');
  // The peer's native SQLite module is built from its source against the system's SQLite: no prebuilt
  // binary is fetched.
  const r = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], {
    cwd: AQUI,
    stdio: ['ignore', 'inherit', 'inherit'],
    env: { ...process.env, npm_config_build_from_source: 'true', npm_config_sqlite: '/usr', npm_config_nodedir: '/usr' },
  });
  if (r.status !== 0) throw new Error('npm ci do par falhou');
  writeFileSync(marca, hash);
}

function referencia(caminho) {
  return { deviceId: 'local', packageId: 'local.arquivo', path: caminho, sizeBytes: 0, sidecars: [] };
}

// A device with `pacotes` debuggable packages and 1.5 databases per package (every other package has two),
// each a small SQLite file, some with a "-wal".
function criarAparelho(raiz, pacotes, modelo) {
  mkdirSync(raiz, { recursive: true });
  writeFileSync(join(raiz, 'devices'), `${APARELHO} device product:sdk model:Pixel_7 device:emu64 transport_id:1\n`);
  const nomes = [];
  for (let i = 0; i < pacotes; i++) nomes.push(`com.exemplo.app${String(i).padStart(3, '0')}`);
  mkdirSync(join(raiz, APARELHO), { recursive: true });
  writeFileSync(join(raiz, APARELHO, 'packages'), nomes.map((n) => `${n} debuggable\n`).join(''));
  let bancos = 0;
  nomes.forEach((nome, i) => {
    const pasta = join(raiz, APARELHO, 'data', 'data', nome, 'databases');
    mkdirSync(pasta, { recursive: true });
    const quantos = i % 2 === 0 ? 2 : 1;
    for (let j = 0; j < quantos; j++) {
      copyFileSync(modelo, join(pasta, `banco${j}.db`));
      if (j === 1) writeFileSync(join(pasta, `banco${j}.db-wal`), '');
      bancos++;
    }
  });
  return bancos;
}

// The calls that the fake adb logged: each an argument list.
function chamadasDoAdb(raiz) {
  const log = readFileSync(join(raiz, 'log'), 'latin1');
  return log.split('\n').filter(Boolean).map((r) => r.split('\0').slice(0, -1));
}

// --- Workloads -------------------------------------------------------------------------------------------

async function pagina(h, arquivo, offset, ordem) {
  const args = { referencia: referencia(arquivo), tabela: TABELA, offset, limit: 50 };
  if (ordem) args.orderBy = ordem;
  return cronometrar(() => h.comando('consultar_tabela', args));
}

// What the program reads of a file to its first page, as the sqlite3 shell reads it: the table list, the
// table's count and page 1.
const LEITURAS_DA_ABERTURA = `SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name; ` +
  `SELECT count(*) FROM ${TABELA}; SELECT rowid, * FROM ${TABELA} LIMIT 50`;

const CARGAS = {
  async pagina1(ctx) {
    const h = ctx.harness();
    const [a, b] = await intercalar(21 * ctx.rodadas,
      () => pagina(h, ctx.banco, 0),
      () => ctx.ancora.ler(ctx.banco, `SELECT rowid, * FROM ${TABELA} LIMIT 50`), 2);
    const pico = await h.encerrar();
    // SQLite run as root touches the file's companions at every open (their owner): the line says who ran it.
    const quem = process.getuid() === 0 ? 'root' : `uid ${process.getuid()}`;
    relatar({ carga: `pagina 1 por consultar_tabela, quente, como ${quem}`, nossos: a, ancora: b,
      nomeDaAncora: 'abrir + 50 linhas pela API C no processo', meta: 1.5, extra: `pico ${pico.toFixed(1)} MiB` });
  },

  async processos(ctx) {
    const pedido = JSON.stringify({ id: 1, cmd: 'consultar_tabela',
      args: { referencia: referencia(ctx.banco), tabela: TABELA, offset: 0, limit: 50 } });
    const nosso = () => cronometrar(async () => {
      const h = new Harness(ctx.opcoes, ctx.pasta);
      const p = spawn(h.caminho, [], { env: h.env, stdio: ['pipe', 'pipe', 'inherit'] });
      let saida = '';
      p.stdout.on('data', (d) => { saida += d; });
      const fim = new Promise((r) => p.on('exit', r));
      p.stdin.end(`${pedido}\n`);
      await fim;
      if (!saida.includes('"ok"')) throw new Error(`harness: ${saida.slice(0, 300)}`);
    });
    // Read-only: a shell that closes the file's last read-write connection would fold its "-wal" away for the
    // workloads after this one.
    const ancora = () => cronometrar(() => rodar('sqlite3', ['-batch', '-readonly', ctx.banco, `SELECT rowid, * FROM ${TABELA} LIMIT 50`]));
    const [a, b] = await intercalar(11 * ctx.rodadas, nosso, ancora);
    relatar({ carga: 'o mesmo como processos inteiros (iniciar, abrir, pagina)', nossos: a, ancora: b,
      nomeDaAncora: 'shell sqlite3', meta: 3 });
  },

  // A fresh process of the program to its first page, as after a restart: the same user's folders every
  // round (the first round, untimed, finds none of ours), the table list with its counts, then the first page.
  async frio(ctx) {
    const pastas = new Harness(ctx.opcoes, ctx.pasta);
    const nosso = () => cronometrar(async () => {
      const p = spawn(pastas.caminho, [], { env: pastas.env, stdio: ['pipe', 'pipe', 'inherit'] });
      const fim = new Promise((r) => p.on('exit', r));
      const respostas = createInterface({ input: p.stdout })[Symbol.asyncIterator]();
      const pedir = async (id, cmd, args) => {
        p.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
        const { value, done } = await respostas.next();
        if (done || !('ok' in JSON.parse(value))) throw new Error(`harness: ${String(value).slice(0, 300)}`);
      };
      await pedir(1, 'abrir_arquivo', { caminho: ctx.banco });
      await pedir(2, 'consultar_tabela', { referencia: referencia(ctx.banco), tabela: TABELA, offset: 0, limit: 50 });
      p.stdin.end();
      await fim;
    });
    const ancora = () => cronometrar(() => rodar('sqlite3', ['-batch', '-readonly', ctx.banco, LEITURAS_DA_ABERTURA]));
    const primeiro = await nosso();
    const [a, b] = await intercalar(11 * ctx.rodadas, nosso, ancora);
    relatar({ carga: 'um processo novo ate a primeira pagina (lista com contagens, pagina 1), pastas de uma execucao anterior',
      nossos: a, ancora: b, nomeDaAncora: 'shell sqlite3 novo com as mesmas leituras', meta: 1.5,
      extra: `o primeiro processo, sem pastas nossas, ${ms(primeiro)}` });
  },

  // 20 page reads of one unchanged local file sent at once, in one harness, against the CPU floor: 20 times
  // one read's CPU time in the harness (over 200 reads in a row), spread over the harness's cores, which are the
  // cores that this run may use. When the machine has a core beyond them, this process (the client that sends
  // the reads and parses the pages) moves to the least busy of those, so that the time measures the harness
  // alone against its floor; the same rounds also run with the client back on the harness's cores.
  async leituras20(ctx) {
    const doHarness = nucleosDoProcesso();
    const h = ctx.harness();
    const livre = await nucleoMaisLivre(nucleosDaMaquina().filter((n) => !doHarness.includes(n)));
    const apartado = livre !== undefined && fixarEsteProcesso([livre]);
    const colocar = (apart) => {
      if (apartado && !fixarEsteProcesso(apart ? [livre] : doHarness)) throw new Error('taskset falhou');
    };
    try {
      const vinte = () => cronometrar(() => Promise.all(Array.from({ length: 20 }, (_, i) => pagina(h, ctx.banco, 50 * i))));
      const uma = () => pagina(h, ctx.banco, 0);
      const a = [];
      const b = [];
      const juntos = [];
      // What the harness's cores did in the timed rounds of `a`: busy (the kernel's ticks) and the harness's
      // own CPU time, in ms; the rest of busy went to other processes (or to the host, as steal).
      const nosNucleos = { ocupado: 0, harness: 0, tempo: 0 };
      const medida = async () => {
        const [t0, c0] = [tiquesPorNucleo(), tempoDeCpu(h.processo.pid)];
        const t = await vinte();
        const [t1, c1] = [tiquesPorNucleo(), tempoDeCpu(h.processo.pid)];
        for (const n of doHarness) nosNucleos.ocupado += ((t1.get(n).ocupado - t0.get(n).ocupado) * 1000) / TIQUES_POR_SEGUNDO;
        nosNucleos.harness += c1 - c0;
        nosNucleos.tempo += t * doHarness.length;
        return t;
      };
      const rodadas = [[() => (colocar(true), medida()), a], [() => (colocar(true), uma()), b]];
      if (apartado) rodadas.push([() => (colocar(false), vinte()), juntos]);
      for (let i = 0; i < 2 + 11 * ctx.rodadas; i++) {
        for (let k = 0; k < rodadas.length; k++) {
          const [f, destino] = rodadas[(i + k) % rodadas.length];
          const t = await f();
          if (i >= 2) destino.push(t);
        }
        if (i === 1) Object.assign(nosNucleos, { ocupado: 0, harness: 0, tempo: 0 });
      }
      const deOutros = Math.max(0, nosNucleos.ocupado - nosNucleos.harness) / nosNucleos.tempo;
      colocar(true);
      const seguidas = [];
      for (let r = 0; r < 3; r++) {
        seguidas.push(await cronometrar(async () => { for (let i = 0; i < 20; i++) await pagina(h, ctx.banco, 50 * i); }));
      }
      // The CPU time of the harness and of this process, per read.
      const cpuPorLeitura = async (vezes, rodada) => {
        const antes = [tempoDeCpu(h.processo.pid), process.cpuUsage()];
        for (let i = 0; i < vezes; i++) await rodada(i);
        const cliente = process.cpuUsage(antes[1]);
        return [(tempoDeCpu(h.processo.pid) - antes[0]) / vezes, (cliente.user + cliente.system) / 1000 / vezes];
      };
      const vezes = 200 * ctx.rodadas;
      const [cpuDeUma, clienteDeUma] = await cpuPorLeitura(vezes, (i) => pagina(h, ctx.banco, 50 * (i % 20)));
      const [cpuDeVinte] = await cpuPorLeitura(vezes / 20, vinte);
      const nucleos = doHarness.length;
      const pico = await h.encerrar();
      const piso = (20 * cpuDeUma) / nucleos;
      const comCliente = (20 * (cpuDeUma + clienteDeUma)) / nucleos;
      const noPiso = (t) => `${(mediana(t) / piso).toFixed(2)}x o piso, ${(mediana(t) / comCliente).toFixed(2)}x com a CPU do cliente`;
      const onde = apartado
        ? `cliente no nucleo ${livre}, fora dos nucleos ${doHarness.join(',')} do harness | ` +
          `com o cliente nos mesmos nucleos: ${ms(mediana(juntos))}, ${noPiso(juntos)}`
        : `cliente nos mesmos nucleos do harness (${doHarness.join(',')}; a maquina nao tem outro): ` +
          `${(mediana(a) / comCliente).toFixed(2)}x com a CPU do cliente`;
      relatar({ carga: '20 leituras de pagina da mesma copia local de uma vez', nossos: a, ancora: [piso],
        nomeDaAncora: `piso de CPU (20 x a CPU de uma leitura no harness, ${ms(cpuDeUma)}, / ${nucleos} nucleos)`, meta: 1.2,
        extra: `${onde} | nos nucleos do harness, nestas rodadas, ${(100 * deOutros).toFixed(0)}% do tempo com outros ` +
               `processos (a razao sobre o tempo que sobrou a ele ${((mediana(a) * (1 - deOutros)) / piso).toFixed(2)}x) | CPU do cliente ${ms(clienteDeUma)} por leitura | ` +
               `uma leitura ${ms(mediana(b))} (${(mediana(a) / mediana(b)).toFixed(2)}x) | CPU das 20 ${ms(cpuDeVinte)} | ` +
               `20 seguidas ${ms(mediana(seguidas))} | pico ${pico.toFixed(1)} MiB` });
    } finally {
      if (apartado) fixarEsteProcesso(doHarness);
    }
  },

  async ultima(ctx) {
    const h = ctx.harness();
    const offset = ctx.linhas - 50;
    const [a, b] = await intercalar(5 * ctx.rodadas,
      () => pagina(h, ctx.banco, offset, { column: 'saldo', direction: 'asc' }),
      () => ctx.ancora.ler(ctx.banco, `SELECT rowid, * FROM ${TABELA} ORDER BY saldo DESC, rowid DESC LIMIT 50`));
    const pico = await h.encerrar();
    relatar({ carga: 'ultima pagina ordenada por coluna sem indice', nossos: a, ancora: b,
      nomeDaAncora: 'as mesmas linhas na ordem inversa com desempate por rowid', meta: 1.5,
      extra: `pico ${pico.toFixed(1)} MiB` });
  },

  async viradas(ctx) {
    const h = ctx.harness();
    const primeira = [];
    const a = [];
    const b = [];
    for (let r = 0; r < 3 * ctx.rodadas; r++) {
      // A new version of the file each round: turn 1 is the first read of it, turns 2 to 10 find it unchanged.
      sqlite(ctx.banco, `.dbconfig no_ckpt_on_close on\nUPDATE ${TABELA} SET criado = criado + 1 WHERE id = 1;`);
      primeira.push(await pagina(h, ctx.banco, 0));
      await ctx.ancora.ler(ctx.banco, `SELECT rowid, * FROM ${TABELA} LIMIT 50`);
      const [x, y] = await intercalar(9,
        (i) => pagina(h, ctx.banco, 50 * (i + 1)),
        (i) => ctx.ancora.ler(ctx.banco, `SELECT rowid, * FROM ${TABELA} LIMIT 50 OFFSET ${50 * (i + 1)}`), 0);
      a.push(...x);
      b.push(...y);
    }
    const pico = await h.encerrar();
    relatar({ carga: 'viradas de pagina 2-10 num arquivo inalterado', nossos: a, ancora: b,
      nomeDaAncora: 'a mesma pagina pela API C', meta: 2,
      extra: `virada 1 ${ms(mediana(primeira))}, viradas 2-10 = ${(mediana(a) / mediana(primeira)).toFixed(2)}x a virada 1 | pico ${pico.toFixed(1)} MiB` });
  },

  async mcp(ctx) {
    await mcpSequencial(ctx, ctx.banco, 200, 'MCP consultar de 50 linhas, 200 chamadas seguidas');
  },

  async 'mcp-pequeno'(ctx) {
    await mcpSequencial(ctx, ctx.pequeno, 200, `MCP num banco de ${Math.round(tamanho(ctx.pequeno) / 1024)} kB (so o custo fixo)`);
  },

  async mcp20(ctx) {
    const h = ctx.harness();
    const { clientes, banco } = await ligarMcp(h, ctx.banco, 20);
    const pares = await Promise.all(Array.from({ length: 20 }, () => new ClienteStdio(ctx, ctx.banco).iniciar()));
    const sql = `SELECT * FROM ${TABELA} LIMIT 50`;
    const a = [];
    const b = [];
    let erros = 0;
    let errosDoPar = 0;
    const rodada = async (chamar, destino, contar) => {
      await Promise.all(Array.from({ length: 20 }, async (_, c) => {
        for (let i = 0; i < 10; i++) {
          const inicio = performance.now();
          try {
            await chamar(c);
            destino.push(performance.now() - inicio);
          } catch (e) {
            contar();
            if (erros + errosDoPar <= 3) console.error(`comparar: ${e.message.slice(0, 300)}`);
          }
        }
      }));
    };
    const nosso = (c) => clientes[c].consultar(banco, sql);
    const par = (c) => pares[c].consultar(sql);
    await rodada(nosso, [], () => {});
    await rodada(par, [], () => {});
    for (let r = 0; r < 5 * ctx.rodadas; r++) {
      const ordem = [[nosso, a, () => erros++], [par, b, () => errosDoPar++]];
      if (r % 2 === 1) ordem.reverse();
      for (const [f, destino, contar] of ordem) await rodada(f, destino, contar);
    }
    for (const p of pares) p.encerrar();
    const pico = await h.encerrar();
    relatar({ carga: 'MCP, 20 clientes x 50 chamadas', nossos: a, ancora: b, nomeDaAncora: 'o par (20 processos)', meta: 1,
      extra: `p95 ${ms(quantil(a, 0.95))} (${(quantil(a, 0.95) / mediana(a)).toFixed(1)}x a mediana, meta <= 3x), ` +
             `par p95 ${ms(quantil(b, 0.95))} | erros ${erros}, do par ${errosDoPar} | pico ${pico.toFixed(1)} MiB` });
  },

  async 'mcp-sdk'(ctx) {
    const h = ctx.harness();
    const { a, b, erros, errosDoPar } = await sdkSequencial(ctx, await ladoNosso(h, ctx.banco));
    const pico = await h.encerrar();
    relatar({ carga: 'MCP consultar de 50 linhas pelo SDK oficial dos dois lados, 200 chamadas seguidas', nossos: a, ancora: b,
      nomeDaAncora: 'o par por stdio', meta: 1,
      extra: `p95 ${ms(quantil(a, 0.95))}, par p95 ${ms(quantil(b, 0.95))} | erros ${erros}, do par ${errosDoPar} | pico ${pico.toFixed(1)} MiB` });
  },

  async 'mcp-sdk20'(ctx) {
    const h = ctx.harness();
    const lado = await ladoNosso(h, ctx.banco);
    const nossos = await Promise.all(Array.from({ length: 20 }, () => new ProcessoSdk(lado).pronto));
    const pares = await Promise.all(Array.from({ length: 20 }, () => new ProcessoSdk({ arquivo: ctx.banco }).pronto));
    const a = [];
    const b = [];
    let erros = 0;
    let errosDoPar = 0;
    // Every client process makes 10 calls in a row, all 20 at once.
    const rodada = async (processos, destino, contar) => {
      for (const r of await Promise.all(processos.map((p) => p.rodada(10)))) {
        destino.push(...r.tempos);
        contar(r.erros.length);
        if (r.erros.length) console.error(`comparar: ${r.erros[0]}`);
      }
    };
    await rodada(nossos, [], () => {});
    await rodada(pares, [], () => {});
    for (let r = 0; r < 5 * ctx.rodadas; r++) {
      const ordem = [[nossos, a, (n) => { erros += n; }], [pares, b, (n) => { errosDoPar += n; }]];
      if (r % 2 === 1) ordem.reverse();
      for (const [p, destino, contar] of ordem) await rodada(p, destino, contar);
    }
    await Promise.all([...nossos, ...pares].map((p) => p.encerrar()));
    const pico = await h.encerrar();
    relatar({ carga: 'MCP pelo SDK oficial dos dois lados, 20 processos clientes x 50 chamadas', nossos: a, ancora: b,
      nomeDaAncora: 'o par (20 processos)', meta: 1,
      extra: `p95 ${ms(quantil(a, 0.95))}, par p95 ${ms(quantil(b, 0.95))} | erros ${erros}, do par ${errosDoPar} | pico ${pico.toFixed(1)} MiB` });
  },

  // The same calls as `mcp-sdk`, with our server replaced by one that answers its recorded answer at once:
  // the part of `mcp-sdk` that is the SDK's HTTP client, which no server can take away.
  async 'mcp-sdk-piso'(ctx) {
    const h = ctx.harness();
    const lado = await ladoNosso(h, ctx.banco);
    const sql = `SELECT * FROM ${TABELA} LIMIT 50`;
    const gravada = await fetch(lado.url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', authorization: lado.autorizacao },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'consultar', arguments: { banco: lado.banco, sql, limite: 50 } } }),
    });
    const corpo = await gravada.text();
    if (gravada.status !== 200 || !corpo.startsWith('{"id":1,')) throw new Error(`resposta gravada: ${gravada.status} ${corpo.slice(0, 200)}`);
    await h.encerrar();
    const arquivo = join(ctx.pasta, 'resposta-gravada.json');
    writeFileSync(arquivo, JSON.stringify({ corpo }));
    const piso = spawn(process.execPath, [fileURLToPath(import.meta.url), '--piso-http', arquivo], { stdio: ['pipe', 'pipe', 'inherit'] });
    const porta = await new Promise((ok) => createInterface({ input: piso.stdout }).once('line', ok));
    try {
      const { a, b, erros, errosDoPar } = await sdkSequencial(ctx, { ...lado, url: `http://127.0.0.1:${porta}/mcp` });
      relatar({ carga: 'o cliente do SDK por HTTP contra um servidor que so devolve a nossa resposta gravada', nossos: a, ancora: b,
        nomeDaAncora: 'o par por stdio', meta: null,
        extra: `${mediana(a) > mediana(b) ? `so o cliente ja passa o par em ${ms(mediana(a) - mediana(b))}`
          : `sobram ao servidor ${ms(mediana(b) - mediana(a))} por chamada`} | erros ${erros}, do par ${errosDoPar}` });
    } finally {
      piso.stdin.end();
    }
  },

  // A cell edit at each size: the edit goes into the file, and the working copy is brought to its state. The
  // shell edits a twin of the file (its own copy, with the same "-wal"), so neither side's writes make the
  // other's file a changed one.
  async celula(ctx) {
    for (const banco of bancosPorTamanho(ctx)) {
      const h = ctx.harness();
      const gemeo = join(ctx.pasta, 'gemeo-do-shell.db');
      for (const s of ['', '-wal']) if (existsSync(banco + s)) copyFileSync(banco + s, gemeo + s);
      const copia = join(ctx.pasta, 'copia-do-shell.db');
      let n = 0;
      // The page the window shows before its edits: the working copy taken once.
      await pagina(h, banco, 0);
      const nosso = () => cronometrar(() => h.comando('escrever_celula', {
        referencia: referencia(banco), tabela: TABELA, rowId: 7, coluna: 'nome', valor: `editado ${n++}`,
      }));
      const ancora = () => cronometrar(async () => {
        await rodar('sqlite3', ['-batch', gemeo, `UPDATE ${TABELA} SET nome = 'shell ${n++}' WHERE rowid = 7`]);
        await rodar('cp', [gemeo, copia]);
      });
      const [a, b] = await intercalar(7 * ctx.rodadas, nosso, ancora);
      const pico = await h.encerrar();
      for (const s of ['', '-wal', '-shm']) rmSync(gemeo + s, { force: true });
      rmSync(copia, { force: true });
      relatar({ carga: `uma edicao de celula do arquivo local de ${Math.round(tamanho(banco) / 1e6)} MB, com a gravacao`,
        nossos: a, ancora: b, nomeDaAncora: 'UPDATE no shell sqlite3 + cp do arquivo', meta: 1, extra: `pico ${pico.toFixed(1)} MiB` });
    }
  },

  // 100 cell edits, each of the value the page showed, while another connection (the sqlite3 shell, kept
  // open) commits to another table every 2 ms: how many go in, and whether every one answered ok is in the
  // file. An edit is refused only when a commit came inside its own write.
  async ocupado(ctx) {
    // A twin of the benchmark file, so that the other connection's close (which folds its log in) leaves
    // the file of the later workloads as it was.
    const banco = join(ctx.pasta, 'ocupado.db');
    for (const s of ['', '-wal']) if (existsSync(ctx.banco + s)) copyFileSync(ctx.banco + s, banco + s);
    const h = ctx.harness();
    sqlite(banco, 'CREATE TABLE IF NOT EXISTS vizinha (n);');
    const shell = spawn('sqlite3', ['-batch', banco], { stdio: ['pipe', 'ignore', 'pipe'] });
    let errosDoShell = '';
    shell.stderr.on('data', (d) => { errosDoShell += d; });
    shell.stdin.write('.timeout 10000\n');
    let commits = 0;
    const relogio = setInterval(() => { shell.stdin.write(`INSERT INTO vizinha VALUES (${commits++});\n`); }, 2);
    const feitas = [];
    const tempos = [];
    const recusas = {};
    const recusadas = [];
    try {
      for (let i = 0; i < 100; i++) {
        const rowId = 1000 + i;
        const mostrada = await h.comando('consultar_tabela', {
          referencia: referencia(banco), tabela: TABELA, offset: rowId - 1, limit: 1,
        });
        const valorAnterior = mostrada.rows[0][1];
        const valor = `ocupado ${i}`;
        const inicio = performance.now();
        try {
          await h.comando('escrever_celula', { referencia: referencia(banco), tabela: TABELA, rowId, coluna: 'nome', valor, valorAnterior });
          feitas.push([rowId, valor]);
        } catch (e) {
          let codigo;
          try { codigo = JSON.parse(e.message).code; } catch { codigo = String(e).slice(0, 60); }
          recusas[codigo] = (recusas[codigo] ?? 0) + 1;
          recusadas.push([rowId, valor]);
        }
        tempos.push(performance.now() - inicio);
      }
    } finally {
      clearInterval(relogio);
      shell.stdin.end('.quit\n');
      await new Promise((ok) => shell.on('exit', ok));
    }
    const pico = await h.encerrar();
    const noArquivo = new Map(sqlite(banco, `SELECT id, nome FROM ${TABELA} WHERE id BETWEEN 1000 AND 1099;`)
      .trim().split('\n').map((l) => { const [id, ...nome] = l.split('|'); return [Number(id), nome.join('|')]; }));
    const perdidas = feitas.filter(([id, valor]) => noArquivo.get(id) !== valor).length;
    const recusadasNoArquivo = recusadas.filter(([id, valor]) => noArquivo.get(id) === valor).length;
    const cumprida = feitas.length >= 90 && perdidas === 0 && recusadasNoArquivo === 0;
    imprimir(`edicoes de celula com outra conexao gravando a cada 2 ms, ${Math.round(tamanho(banco) / 1e6)} MB | ` +
             `${feitas.length} de 100 gravadas, ${perdidas} respondidas ok fora do arquivo, ` +
             `${recusadasNoArquivo} recusadas no arquivo | ` +
             `meta >= 90 de 100, todas no arquivo: ${cumprida ? 'cumprida' : 'nao cumprida'} | ` +
             `mediana ${ms(mediana(tempos))}, ${commits} commits do outro | recusas ${JSON.stringify(recusas)}` +
             `${errosDoShell ? ` | shell: ${errosDoShell.split('\n')[0]}` : ''} | pico ${pico.toFixed(1)} MiB`);
    for (const s of ['', '-wal', '-shm']) rmSync(banco + s, { force: true });
  },

  // A page read sent while a cell edit runs, against the edit alone: the read waits only for the edit.
  async leituraNaEdicao(ctx) {
    const h = ctx.harness();
    let n = 0;
    const editar = () => h.comando('escrever_celula', {
      referencia: referencia(ctx.banco), tabela: TABELA, rowId: 9, coluna: 'nome', valor: `durante ${n++}`,
    });
    const nosso = () => {
      const edicao = editar();
      return cronometrar(() => pagina(h, ctx.banco, 0)).finally(() => edicao);
    };
    const [a, b] = await intercalar(7 * ctx.rodadas, nosso, () => cronometrar(editar));
    const pico = await h.encerrar();
    relatar({ carga: `uma pagina pedida durante uma edicao de celula, ${Math.round(tamanho(ctx.banco) / 1e6)} MB`,
      nossos: a, ancora: b, nomeDaAncora: 'a edicao sozinha', meta: 1.2, extra: `pico ${pico.toFixed(1)} MiB` });
  },

  // A local file that another program changed (or one never opened) to its first page: the table list with
  // its counts, then page 1, against the sqlite3 shell's same reads; and the cost of each per MB of the file.
  async abrir(ctx) {
    for (const banco of bancosPorTamanho(ctx)) {
      const h = ctx.harness();
      let n = 0;
      // The other program's change, untimed, before each of our rounds: the copy must be taken again.
      const mudar = () => rodar('sqlite3', ['-batch', banco, `UPDATE ${TABELA} SET email = 'mudou ${n++}' WHERE rowid = 3`]);
      const nosso = async () => {
        await mudar();
        return cronometrar(async () => {
          await h.comando('abrir_arquivo', { caminho: banco });
          await pagina(h, banco, 0);
        });
      };
      const ancora = () => cronometrar(() => rodar('sqlite3', ['-batch', '-readonly', banco, LEITURAS_DA_ABERTURA]));
      const [a, b] = await intercalar(7 * ctx.rodadas, nosso, ancora);
      const pico = await h.encerrar();
      const mb = tamanho(banco) / 1e6;
      relatar({ carga: `abrir um arquivo local mudado ate a pagina 1 (lista com contagens, pagina 1), ${Math.round(mb)} MB`,
        nossos: a, ancora: b, nomeDaAncora: 'shell sqlite3 com as mesmas leituras', meta: 2,
        extra: `por MB: nosso ${(mediana(a) / mb).toFixed(2)} ms, shell ${(mediana(b) / mb).toFixed(2)} ms | pico ${pico.toFixed(1)} MiB` });
      // The floor under it: a plain copy of the file (the kernel's, as cp makes it) beside the same reads.
      const copia = join(ctx.pasta, 'piso-da-abertura.db');
      const [c, d] = await intercalar(5 * ctx.rodadas, () => cronometrar(async () => {
        rmSync(copia, { force: true });
        await rodar('cp', [banco, copia]);
      }), ancora);
      rmSync(copia, { force: true });
      relatar({ carga: `piso: cp do arquivo de ${Math.round(mb)} MB`, nossos: c, ancora: d,
        nomeDaAncora: 'shell sqlite3 com as mesmas leituras', meta: null,
        extra: `cp + leituras do shell ${ms(mediana(c) + mediana(d))}` });
    }
  },

  async varredura(ctx) {
    const raiz = join(ctx.pasta, 'aparelho');
    const modelo = join(ctx.pasta, 'modelo.db');
    criarBanco(modelo, 3, false);
    const bancos = criarAparelho(raiz, ctx.pacotes, modelo);
    const env = { CVL_ADB: ctx.adb, FAKE_ADB_ROOT: raiz };
    const h = ctx.harness(env);
    // The scan once, to learn from the fake adb's log which call searches the device.
    rmSync(join(raiz, 'log'), { force: true });
    const achados = await h.comando('varrer_aparelho', { deviceId: APARELHO, progresso: h.novoCanal() });
    const contados = achados.reduce((n, app) => n + app.databases.length, 0);
    if (contados !== bancos) throw new Error(`a varredura achou ${contados} bancos, o aparelho tem ${bancos}`);
    const chamadas = chamadasDoAdb(raiz);
    const busca = chamadas.find((c) => c.some((a) => a.includes('pm list packages')));
    if (!busca) throw new Error('o log do adb falso nao tem a chamada da busca');
    const nosso = () => cronometrar(() => h.comando('varrer_aparelho', { deviceId: APARELHO, progresso: h.novoCanal() }));
    const ancora = () => cronometrar(() => rodar(ctx.adb, busca, { env: { ...process.env, ...env } }));
    const [a, b] = await intercalar(3 * ctx.rodadas, nosso, ancora, 0);
    const pico = await h.encerrar();
    relatar({ carga: `varredura de um aparelho com ${ctx.pacotes} pacotes, ${bancos} bancos`, nossos: a, ancora: b,
      nomeDaAncora: 'so a chamada da busca', meta: 1.3,
      extra: `${chamadas.length} chamadas ao adb por varredura | pico ${pico.toFixed(1)} MiB` });
  },
};

// The workloads whose figures depend on the file's size: without --tamanhos, these run at each default size.
const POR_TAMANHO = new Set(['celula', 'abrir']);

// The benchmark database of each size of the context (the driver gives a workload one size at a time, so this
// is then its own file), each made once per run from the kept models.
function bancosPorTamanho(ctx) {
  return ctx.tamanhos.map((linhas) => bancoDoTamanho(ctx, linhas));
}

function bancoDoTamanho(ctx, linhas) {
  if (linhas === ctx.opcoes.linhas) return ctx.banco;
  const arquivo = join(ctx.pasta, `banco-${linhas}.db`);
  if (!existsSync(arquivo)) {
    console.error(`comparar: o banco de ${linhas} linhas em ${arquivo}...`);
    bancoGuardado(arquivo, linhas, true);
    imprimir(`banco: ${linhas} linhas, ${(tamanho(arquivo) / 1e6).toFixed(1)} MB com o -wal`);
  }
  return arquivo;
}

// Runs the workload `nome` once, or once per size (each time with that size's file as the context's database,
// and its size printed before each of its lines) when it is one of the sized ones or --tamanhos was given.
async function rodarCarga(ctx, nome) {
  const tamanhos = ctx.opcoes.tamanhos ?? (POR_TAMANHO.has(nome) ? ctx.tamanhos : null);
  if (!tamanhos) return CARGAS[nome](ctx);
  for (const linhas of tamanhos) {
    const banco = bancoDoTamanho(ctx, linhas);
    rotuloDoTamanho = `${linhas} linhas`;
    try {
      await CARGAS[nome]({ ...ctx, linhas, banco, tamanhos: [linhas] });
    } finally {
      rotuloDoTamanho = '';
    }
  }
}

// A harness whose MCP server sees the database `arquivo`; `n` HTTP clients of it.
async function ligarMcp(h, arquivo, n) {
  const config = JSON.parse(await h.comando('configuracao_mcp'));
  const servidor = config.mcpServers.corvalen;
  await h.comando('atualizar_bancos_visiveis', { bancos: [referencia(arquivo)] });
  const clientes = Array.from({ length: n }, () => new ClienteHttp(servidor.url, servidor.headers.Authorization));
  return { clientes, banco: `local.arquivo/${arquivo}` };
}

// Our side as an SDK client sees it: the client configuration's URL and header, and the database's name.
async function ladoNosso(h, arquivo) {
  const servidor = JSON.parse(await h.comando('configuracao_mcp')).mcpServers.corvalen;
  await h.comando('atualizar_bancos_visiveis', { bancos: [referencia(arquivo)] });
  return { url: servidor.url, autorizacao: servidor.headers.Authorization, banco: `local.arquivo/${arquivo}` };
}

// 200 calls of the SDK client on `lado` and 200 on the peer over stdio, interleaved: the times and errors.
async function sdkSequencial(ctx, lado) {
  const nosso = await ClienteSdk.ligar(lado);
  const par = await ClienteSdk.ligar({ arquivo: ctx.banco });
  const sql = `SELECT * FROM ${TABELA} LIMIT 50`;
  let erros = 0;
  let errosDoPar = 0;
  const [a, b] = await intercalar(200 * ctx.rodadas,
    () => cronometrar(() => nosso.consultar(sql).catch(() => { erros++; })),
    () => cronometrar(() => par.consultar(sql).catch(() => { errosDoPar++; })), 5);
  await Promise.all([nosso.encerrar(), par.encerrar()]);
  return { a, b, erros, errosDoPar };
}

async function mcpSequencial(ctx, arquivo, chamadas, carga) {
  const h = ctx.harness();
  const { clientes: [nosso], banco } = await ligarMcp(h, arquivo, 1);
  const par = await new ClienteStdio(ctx, arquivo).iniciar();
  const sql = `SELECT * FROM ${TABELA} LIMIT 50`;
  let erros = 0;
  let errosDoPar = 0;
  const conferir = (linhas) => {
    if ((linhas.rows ?? linhas).length !== Math.min(50, linhas.total ?? 50)) throw new Error('resposta sem as linhas');
  };
  const [a, b] = await intercalar(chamadas * ctx.rodadas,
    () => cronometrar(() => nosso.consultar(banco, sql).then(conferir).catch(() => { erros++; })),
    () => cronometrar(() => par.consultar(sql).then(conferir).catch(() => { errosDoPar++; })), 5);
  par.encerrar();
  const pico = await h.encerrar();
  relatar({ carga, nossos: a, ancora: b, nomeDaAncora: 'o par por stdio', meta: 1,
    extra: `p95 ${ms(quantil(a, 0.95))} (${(quantil(a, 0.95) / mediana(a)).toFixed(1)}x a mediana, meta <= 3x), ` +
           `par p95 ${ms(quantil(b, 0.95))} | erros ${erros}, do par ${errosDoPar} | pico ${pico.toFixed(1)} MiB` });
}

// --- Main ------------------------------------------------------------------------------------------------

async function principal() {
  if (process.argv[2] === '--cliente-sdk') return processoClienteSdk(JSON.parse(process.argv[3]));
  if (process.argv[2] === '--piso-http') return servidorPiso(process.argv[3]);
  let o;
  try {
    o = opcoes(process.argv.slice(2));
  } catch (e) {
    console.error(`comparar: ${e.message}\n\n${AJUDA}`);
    process.exit(2);
  }
  if (o.ajuda) {
    console.log(AJUDA);
    return;
  }
  for (const [nome, caminho] of [['cvl-harness', o.harness], ['cvl-ancora', o.ancora], ['adb falso', o.adb]]) {
    if (!existsSync(caminho)) throw new Error(`${nome} nao encontrado: ${caminho} (compile antes: cmake --build --preset ci)`);
  }
  const escolhidas = Object.keys(CARGAS).filter((c) => !o.so || o.so.has(c));
  if (o.so) for (const c of o.so) if (!(c in CARGAS)) throw new Error(`carga desconhecida: ${c}`);
  if (escolhidas.some((c) => c.startsWith('mcp'))) instalarPar();

  const pasta = o.pasta ?? mkdtempSync(join(process.env.TMPDIR?.startsWith('/') ? process.env.TMPDIR : tmpdir(), 'cvl-comparar-'));
  mkdirSync(pasta, { recursive: true });
  const ctx = {
    ...o,
    tamanhos: o.tamanhos ?? [10_000, o.linhas, 5_000_000],
    opcoes: o,
    pasta,
    banco: join(pasta, 'grande.db'),
    pequeno: join(pasta, 'pequeno.db'),
    harness: (extra) => new Harness(o, pasta, extra).iniciar(),
    ancora: new Ancora(o.ancora),
  };
  try {
    console.error(`comparar: o banco de ${o.linhas} linhas em ${ctx.banco}...`);
    bancoGuardado(ctx.banco, o.linhas, true);
    criarBanco(ctx.pequeno, 150, true);
    imprimir(`banco: ${o.linhas} linhas, 6 colunas, ${(tamanho(ctx.banco) / 1e6).toFixed(1)} MB com o -wal ` +
             `(${(statSync(ctx.banco + '-wal').size / 1e6).toFixed(1)} MB no -wal); ${new Date().toISOString()}`);
    for (const nome of escolhidas) {
      console.error(`comparar: ${nome}...`);
      try {
        await rodarCarga(ctx, nome);
      } catch (e) {
        imprimir(`${nome} | falhou: ${e.message.split('\n')[0].slice(0, 400)}`);
      }
    }
    imprimir(`pico de memoria do harness nestas cargas: ${maiorPico.toFixed(1)} MiB (meta < 64 MiB: ${maiorPico < 64 ? 'cumprida' : 'nao cumprida'})`);
  } finally {
    ctx.ancora.encerrar();
    if (!o.manter && !o.pasta) rmSync(pasta, { recursive: true, force: true });
  }
}

principal().catch((e) => {
  console.error(`comparar: ${e.message}${e.cause ? ` (${e.cause.code ?? e.cause.message})` : ''}`);
  process.exit(1);
});
