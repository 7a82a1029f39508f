// A small W3C WebDriver client for WebKitGTK's driver (WebKitWebDriver): it starts the driver on a free
// loopback port, opens one session on the given program, and offers the few commands the window tests use.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as esperar } from 'node:timers/promises';

const ELEMENTO = 'element-6066-11e4-a52e-4f735466cecf';

async function portaLivre() {
  const servidor = createServer();
  await new Promise((resolve) => servidor.listen(0, '127.0.0.1', resolve));
  const { port } = servidor.address();
  await new Promise((resolve) => servidor.close(resolve));
  return port;
}

export class Falha extends Error {}

export class Sessao {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async pedir(metodo, caminho, corpo) {
    const resposta = await fetch(`${this.base}/session/${this.id}${caminho}`, {
      method: metodo,
      headers: { 'content-type': 'application/json' },
      body: corpo === undefined ? undefined : JSON.stringify(corpo),
    });
    const { value } = await resposta.json();
    if (!resposta.ok) throw new Falha(`${metodo} ${caminho}: ${value?.error}: ${value?.message}`);
    return value;
  }

  // Runs a function body in the page with the given arguments; elements pass as element references.
  executar(corpo, ...args) {
    return this.pedir('POST', '/execute/sync', { script: corpo, args });
  }

  async elementos(css) {
    const achados = await this.pedir('POST', '/elements', { using: 'css selector', value: css });
    return achados.map((e) => e[ELEMENTO]);
  }

  clicar(elemento) {
    return this.pedir('POST', `/element/${elemento}/click`, {});
  }

  escrever(elemento, texto) {
    return this.pedir('POST', `/element/${elemento}/value`, { text: texto });
  }

  texto(elemento) {
    return this.pedir('GET', `/element/${elemento}/text`);
  }

  // The window as a PNG image.
  async foto() {
    return Buffer.from(await this.pedir('GET', '/screenshot'), 'base64');
  }

  // Asks again (every 100 ms, at most `limite` ms) until `condicao` gives something other than null,
  // undefined or false; the window works asynchronously, so every check of the tests waits like this.
  async ate(descricao, condicao, limite = 30000) {
    const fim = Date.now() + limite;
    let ultimo;
    for (;;) {
      try {
        const valor = await condicao();
        if (valor !== null && valor !== undefined && valor !== false) return valor;
      } catch (erro) {
        ultimo = erro;
      }
      if (Date.now() > fim) throw new Falha(`esperando ${descricao}${ultimo ? `: ${ultimo.message}` : ''}`);
      await esperar(100);
    }
  }

  // The first element matching `css` whose text contains `texto` (all of them when texto is omitted).
  async achar(css, texto, limite) {
    return this.ate(`${css} com "${texto ?? ''}"`, async () => {
      for (const elemento of await this.elementos(css)) {
        if (texto === undefined || (await this.texto(elemento)).includes(texto)) return elemento;
      }
      return null;
    }, limite);
  }

  encerrar() {
    return fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' }).catch(() => undefined);
  }
}

// Starts the driver and a session on `programa` (with `args`) in the environment `env`.
export async function abrirSessao({ programa, args = [], env }) {
  const porta = await portaLivre();
  const driver = spawn('WebKitWebDriver', [`--port=${porta}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${porta}`;
  const fechar = () => {
    driver.kill('SIGTERM');
  };
  try {
    for (let i = 0; ; i++) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (erro) {
        if (i > 100) throw erro;
        await esperar(100);
      }
    }
    const resposta = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: programa, args } },
        },
      }),
    });
    const { value } = await resposta.json();
    if (!resposta.ok) throw new Falha(`nova sessao: ${value?.error}: ${value?.message}`);
    const sessao = new Sessao(base, value.sessionId);
    return {
      sessao,
      fechar: async () => {
        await sessao.encerrar();
        fechar();
      },
    };
  } catch (erro) {
    fechar();
    throw erro;
  }
}
