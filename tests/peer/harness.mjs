// Helpers of the peer tests: a command harness (cvl-harness) in a private environment, the fake adb's device
// tree, SQLite files made with the sqlite3 program, and plain JSON-RPC calls to the harness's MCP server.
//
// The harness's path comes from CVL_HARNESS and the fake adb's from CVL_FAKE_ADB (ctest sets both). Each
// harness gets its own home, cache and temporary folders under one fresh folder, removed at the end.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readdirSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const APARELHO = 'emulator-5554';
export const PACOTE = 'com.exemplo.notas';

// Runs SQL through the sqlite3 program; gives its output (list mode, "|" between columns).
export function sqlite(arquivo, sql) {
  return execFileSync('sqlite3', ['-batch', arquivo], { input: sql, encoding: 'utf8' });
}

// The user's assistant file (~/.config/corvalen/assistentes.toml) that adds the fake assistant at `comando`,
// spoken to as the stream-json assistants are.
export function assistenteFalsoToml(comando) {
  return [
    '[[assistente]]',
    'id = "falso"',
    'nome = "Falso"',
    `comando = ${JSON.stringify(comando)}`,
    'args = ["-p", "{prompt}", "--output-format", "stream-json", "--mcp-config", "{mcp}"]',
    'icone = "anthropic"',
    'formato = "fluxo-json"',
    'instrucao = "por-flag"',
    '',
  ].join('\n');
}

export class Harness {
  constructor() {
    this.raiz = mkdtempSync(join(tmpdir(), 'cvl-peer-'));
    this.cache = join(this.raiz, 'cache');
    this.dispositivos = join(this.raiz, 'adb');
    for (const pasta of ['home', 'cache', 'tmp', 'adb']) mkdirSync(join(this.raiz, pasta), { mode: 0o700 });
    this.proximo = 1;
    this.pendentes = new Map();
  }

  // One debuggable package on one emulated device; gives the folder that stands for its data folder.
  criarAparelho() {
    writeFileSync(join(this.dispositivos, 'devices'),
      `${APARELHO} device product:sdk model:Pixel_7 device:emu64 transport_id:1\n`);
    const dados = join(this.dispositivos, APARELHO, 'data', 'data', PACOTE);
    mkdirSync(join(dados, 'databases'), { recursive: true });
    writeFileSync(join(this.dispositivos, APARELHO, 'packages'), `${PACOTE} debuggable\n`);
    return dados;
  }

  // `argumentos`: the harness's options (the updater's); `extra`: more environment for the harness and the
  // programs it starts. `aoLer`, when set, sees every line the harness writes (answers and channel
  // messages), before the calls made with `comando` are settled.
  iniciar(argumentos = [], extra = {}) {
    const env = {
      ...extra,
      PATH: process.env.PATH,
      HOME: join(this.raiz, 'home'),
      XDG_CACHE_HOME: this.cache,
      XDG_DATA_HOME: join(this.raiz, 'home', 'dados'),
      TMPDIR: join(this.raiz, 'tmp'),
      CVL_ADB: process.env.CVL_FAKE_ADB,
      FAKE_ADB_ROOT: this.dispositivos,
    };
    this.processo = spawn(process.env.CVL_HARNESS, argumentos, { env, stdio: ['pipe', 'pipe', 'inherit'] });
    this.encerrado = new Promise((resolve) => this.processo.on('exit', resolve));
    createInterface({ input: this.processo.stdout }).on('line', (linha) => {
      const evento = JSON.parse(linha);
      this.aoLer?.(evento);
      const pendente = this.pendentes.get(JSON.stringify(evento.id));
      if (!pendente) return;
      this.pendentes.delete(JSON.stringify(evento.id));
      pendente(evento);
    });
  }

  // Runs a command; resolves with its answer, rejects with its error record or text.
  comando(cmd, args = {}) {
    const id = this.proximo++;
    const resposta = new Promise((resolve, reject) => {
      this.pendentes.set(JSON.stringify(id), (e) => ('ok' in e ? resolve(e.ok) : reject(e.err)));
    });
    this.processo.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    return resposta;
  }

  // The server's URL and token, as an assistant receives them.
  async ligacao() {
    const config = JSON.parse(await this.comando('configuracao_mcp'));
    const servidor = config.mcpServers.corvalen;
    return { url: servidor.url, autorizacao: servidor.headers.Authorization };
  }

  async encerrar() {
    this.processo.stdin.end();
    await this.encerrado;
    rmSync(this.raiz, { recursive: true, force: true });
  }

  // The before-agent copy folders of this run, by their path below the run's folder.
  retratos() {
    const base = join(this.cache, 'antes-do-agente');
    let execucoes;
    try {
      execucoes = readdirSync(base);
    } catch {
      return [];
    }
    return execucoes.flatMap((sessao) =>
      readdirSync(join(base, sessao), { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile())
        .map((e) => join(e.parentPath ?? e.path, e.name).slice(join(base, sessao).length + 1)));
  }

  // The path of a file in this run's before-agent copy.
  retrato(relativo) {
    const base = join(this.cache, 'antes-do-agente');
    const [sessao] = readdirSync(base);
    return join(base, sessao, relativo);
  }
}

// A copy of the main file alone in a fresh folder: what a restore puts back.
export function sozinho(harness, arquivo) {
  const pasta = mkdtempSync(join(harness.raiz, 'sozinho-'));
  const destino = join(pasta, 'banco.db');
  copyFileSync(arquivo, destino);
  return destino;
}

// A JSON-RPC client that posts one message per request, as any HTTP client would.
export class ClienteRpc {
  constructor({ url, autorizacao }) {
    this.url = url;
    this.autorizacao = autorizacao;
    this.proximo = 1;
  }

  async enviar(mensagem) {
    const resposta = await fetch(this.url, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: this.autorizacao },
      body: JSON.stringify(mensagem),
    });
    return { status: resposta.status, texto: await resposta.text() };
  }

  // Calls a tool; gives {erro: code text} or {valor: the result's JSON value}.
  async ferramenta(name, args = {}) {
    const { status, texto } = await this.enviar({
      jsonrpc: '2.0', id: this.proximo++, method: 'tools/call', params: { name, arguments: args },
    });
    if (status !== 200) throw new Error(`status ${status}: ${texto}`);
    const { result } = JSON.parse(texto);
    const conteudo = result.content[0].text;
    return result.isError ? { erro: conteudo } : { valor: JSON.parse(conteudo), texto: conteudo };
  }
}

export function referenciaLocal(caminho) {
  return { deviceId: 'local', packageId: 'local.arquivo', path: caminho, sizeBytes: 0, sidecars: [] };
}

export function referenciaDoAparelho(caminho, sidecars = []) {
  return { deviceId: APARELHO, packageId: PACOTE, path: caminho, sizeBytes: 8192, sidecars };
}
