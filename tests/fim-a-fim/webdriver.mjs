// A small W3C WebDriver client for WebKitGTK's driver (WebKitWebDriver): it starts the driver on a free
// loopback port, opens one session on the given program, and offers the few commands the window tests use.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as esperar } from 'node:timers/promises';

export const ELEMENTO = 'element-6066-11e4-a52e-4f735466cecf';
export const TECLA = { enter: '\uE007', control: '\uE009' };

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
      signal: AbortSignal.timeout(180000),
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

  // A double click in the middle of the element, as the mouse does it.
  async duploClique(elemento) {
    const clique = [
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ];
    await this.pedir('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', origin: { [ELEMENTO]: elemento }, x: 0, y: 0 }, ...clique, ...clique],
        },
      ],
    });
    await this.pedir('DELETE', '/actions');
  }

  // Keys typed into whatever has the focus (its selection stays as it is): the letters of a text item one by
  // one, and an array item as a chord (its keys go down in order and up in reverse).
  async teclar(...teclas) {
    const acoes = [];
    for (const tecla of teclas) {
      for (const acorde of Array.isArray(tecla) ? [tecla] : [...tecla].map((letra) => [letra])) {
        for (const valor of acorde) acoes.push({ type: 'keyDown', value: valor });
        for (const valor of [...acorde].reverse()) acoes.push({ type: 'keyUp', value: valor });
      }
    }
    await this.pedir('POST', '/actions', { actions: [{ type: 'key', id: 'teclado', actions: acoes }] });
    await this.pedir('DELETE', '/actions');
  }

  atributo(elemento, nome) {
    return this.pedir('GET', `/element/${elemento}/attribute/${nome}`);
  }

  retangulo(elemento) {
    return this.pedir('GET', `/element/${elemento}/rect`);
  }

  texto(elemento) {
    return this.pedir('GET', `/element/${elemento}/text`);
  }

  // Waits for the page to draw two frames: what the DOM holds now has been painted.
  quadros() {
    return this.pedir('POST', '/execute/async', {
      script: 'const feito = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => feito(true)));',
      args: [],
    });
  }

  // The window as a PNG image.
  async foto() {
    return Buffer.from(await this.pedir('GET', '/screenshot'), 'base64');
  }

  // Asks again (every 100 ms, at most `limite` ms, as a loaded machine can be slow) until `condicao` gives
  // something other than null, undefined or false; the window works asynchronously, so every check of the
  // tests waits like this.
  async ate(descricao, condicao, limite = 180000) {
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

  // The first element matching `css` whose text content contains `texto` (any of them when texto is
  // omitted). The text content, not the driver's element text: that one leaves out text it takes for hidden,
  // such as a name cut with an ellipsis.
  async achar(css, texto, limite) {
    return this.ate(`${css} com "${texto ?? ''}"`, async () => {
      const achado = await this.executar(
        'return [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.includes(arguments[1])) ?? null;',
        css,
        texto ?? null,
      );
      return achado?.[ELEMENTO] ?? null;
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
  let lancamento;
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
    // Starting the program and its first page can take long on a loaded machine. The moment the session is
    // asked for is when the driver starts the program (a benchmark times the start from it).
    lancamento = performance.timeOrigin + performance.now();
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
    return { sessao, fechar: () => fechar(sessao), lancamento };
  } catch (erro) {
    await fechar(null);
    throw erro;
  }
}
