// A small W3C WebDriver client for WebKitGTK's driver (WebKitWebDriver): it starts the driver on a free
// loopback port, opens one session on the given program, and offers the few commands the window tests use.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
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

// The processes whose parent is `pid` (none once it is gone).
function filhos(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean);
  } catch {
    return [];
  }
}

async function esperarAte(limite, condicao) {
  for (const fim = Date.now() + limite; !condicao() && Date.now() < fim; ) await esperar(100);
}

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
      signal: AbortSignal.timeout(60000),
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
    return fetch(`${this.base}/session/${this.id}`, { method: 'DELETE', signal: AbortSignal.timeout(30000) }).catch(
      () => undefined,
    );
  }
}

// Starts the driver and a session on `programa` in the environment `env`. The driver starts the program with
// exactly `args` (for a binary of its own choosing it adds nothing), and the program lets itself be driven
// only when told "--automation", so that comes first. The driver and the program it starts run in a process
// group of their own, which is ended as a whole, so no window outlives the test, whatever way it ends.
export async function abrirSessao({ programa, args = [], env }) {
  const porta = await portaLivre();
  const driver = spawn('WebKitWebDriver', [`--port=${porta}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true,
  });
  const base = `http://127.0.0.1:${porta}`;
  const matar = () => {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  };
  process.once('exit', matar);
  // Ends the session first, so the driver closes the window and collects the program; then ends the driver.
  // Whatever is still running after that is killed with the group.
  const fechar = async (sessao) => {
    if (sessao) {
      await sessao.encerrar();
      await esperarAte(10000, () => filhos(driver.pid).length === 0);
    }
    if (driver.exitCode === null && driver.signalCode === null) {
      const saiu = new Promise((resolve) => driver.once('exit', resolve));
      driver.kill('SIGTERM');
      await Promise.race([saiu, esperar(5000)]);
    }
    process.off('exit', matar);
    matar();
  };
  try {
    // The driver listens within a moment; a loaded machine gets 30 s.
    for (const fim = Date.now() + 30000; ; ) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (erro) {
        if (Date.now() > fim) throw erro;
        await esperar(100);
      }
    }
    // Starting the program and its first page can take long on a loaded machine.
    const resposta = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      signal: AbortSignal.timeout(120000),
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: programa, args: ['--automation', ...args] } },
        },
      }),
    });
    const { value } = await resposta.json();
    if (!resposta.ok) throw new Falha(`nova sessao: ${value?.error}: ${value?.message}`);
    const sessao = new Sessao(base, value.sessionId);
    return { sessao, fechar: () => fechar(sessao) };
  } catch (erro) {
    await fechar(null);
    throw erro;
  }
}
