#!/usr/bin/env node
// The window benchmark: the real window (the test build, driven through WebKitGTK's WebDriver as the
// end-to-end test drives it) on an X server of its own, each workload beside its anchor, in one run and
// interleaved (the order flipped every round), one fresh program per round where the workload is a start.
// It prints one line per workload with both medians, the ratio and the goal, as bench/comparar does.
//
// What is on screen is read from the X server by cvl-quadros (bench/quadros.cpp): it is told of every
// drawing by the DAMAGE extension and then reads the screen through shared memory, so each frame that
// reached the screen has its time to within a millisecond or so, and nothing is polled while nothing is
// drawn. Our window is also asked: a script of the test build's (CVL_TESTE_SCRIPT) notes when the page
// first shows the device and, for each step, when the click or choice came and when the page held its
// result; the step's time ends at the first frame on screen after that.
//
// Run by hand, never by ctest:  node bench/janela/janela.mjs [options]   (--help lists them)
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as esperar } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { criarBanco, sqlite, TABELA, tamanho } from '../comparar/banco.mjs';
import { cronometrar, mediana, ms } from '../comparar/figuras.mjs';
import { lerOpcoes } from '../comparar/opcoes.mjs';
import { abrirTela } from '../../tests/fim-a-fim/tela.mjs';
import { abrirSessao } from '../../tests/fim-a-fim/webdriver.mjs';

const AQUI = dirname(fileURLToPath(import.meta.url));
const RAIZ = resolve(AQUI, '..', '..');
const APARELHO = 'emulator-5554';
const MODELO = 'Bancada';
const CARGAS = ['inicio', 'pagina1', 'ordem', 'escuro', 'memoria'];
// The screen: larger than the window (1280 x 800) so that it can grow.
const TELA = { largura: 1600, altura: 1000 };
// A frame is the window's final one when it differs from it in fewer pixels than this share of the screen
// (a blinking caret, say).
const IGUAL_AO_FIM = 0.002;

const AJUDA = `uso: node bench/janela/janela.mjs [opcoes]

  --programa CAMINHO   o programa de teste (padrao: build/ci/apps/desktop/corvalen-teste)
  --bench CAMINHO      a pasta de cvl-piso e cvl-quadros (padrao: build/ci/bench)
  --adb CAMINHO        o adb falso (padrao: tests/fixtures/fake-adb)
  --linhas N           linhas do banco grande (padrao: 1000000, cerca de 120 MB com o -wal)
  --rodadas N          rodadas medidas de cada carga, depois de uma de aquecimento (padrao: 5; a
                       ordenacao tem 10 ordens diferentes, mais rodadas repetem ordens ja vistas)
  --so A,B             so estas cargas: ${CARGAS.join(',')}
  --sem-par            sem o sqlitebrowser (as linhas contra ele ficam de fora)
  --rapido             o mesmo que --linhas 100000: uma olhada rapida
  --pagina-bytes N     o tamanho da pagina da janela piso (padrao: o do front end construido, ao lado do programa)
  --pasta CAMINHO      pasta de trabalho (padrao: uma nova em $TMPDIR, apagada no fim)
  --manter             nao apaga a pasta de trabalho (guarda as fotos da tela do sqlitebrowser)
  --help               esta ajuda

Cargas:
  inicio   do lancamento a barra do topo desenhada e a primeira lista de aparelhos respondida (o modelo do
           aparelho falso na pagina, depois o quadro seguinte na tela), ao lado da janela piso (GTK 3 +
           WebKitGTK com uma pagina estatica do mesmo tamanho, de um esquema proprio) e do sqlitebrowser
           vazio; cada rodada e um programa novo
  pagina1  "Open .db file" no banco grande (dialogo roteirizado) ate as 50 linhas desenhadas, num programa
           novo por rodada; ancora: o shell sqlite3 num processo novo fazendo as mesmas leituras (a lista
           de tabelas com as contagens, depois a primeira pagina) mais o desenho dessas linhas na janela
           piso; e o sqlitebrowser -R -t ${TABELA} menos o seu proprio inicio, do clique e da resposta do
           dialogo (o sqlitebrowser -t nao abre dialogo; o da construcao de teste responde do roteiro sem
           montar o seletor do GTK); com as nossas etapas desde o clique (quando o dialogo, a lista de tabelas
           e a pagina responderam, e as linhas na pagina)
  ordem    ordenar por uma coluna sem indice, linhas por pagina de 50 para 500 e recarregar: do clique as
           linhas desenhadas, ao lado do tempo do proprio motor (o rodape da janela) para a mesma chamada
  memoria  a memoria residente (RSS) e proporcional (PSS, smaps_rollup) de todos os processos da janela (o
           programa e os processos web e de rede do WebKit), 3 s depois de assentada e com a tabela de 1M
           linhas aberta, ao lado da janela piso parada; com a conta por processo
  escuro   com o tema escuro guardado: o brilho dos quadros pintados no inicio e quando a janela cresce
           (1280 x 800 para 1600 x 1000), ao lado do brilho da janela escura assentada

Como a tela e lida: cvl-quadros (ao lado do benchmark) recebe da extensao DAMAGE do servidor X cada
desenho e entao le a tela por memoria compartilhada (MIT-SHM); cada quadro diferente do anterior sai com o
seu horario. A barra do topo conta desenhada quando a tela tem 200 pixels da cor de destaque (#E0392B, o
quadrado da marca; a pagina piso tem o mesmo quadrado). O sqlitebrowser, que nao se deixa perguntar, conta
desenhado no primeiro quadro que ja e (a menos de ${IGUAL_AO_FIM * 100}% dos pixels) o quadro em que a janela
assentou (2 s sem mudar).

Precisa de: Xvfb, WebKitWebDriver, sqlite3 e sqlitebrowser (o pacote Debian; instalado por apt-get quando
falta e o benchmark roda como root; senao: sudo apt-get install sqlitebrowser, ou --sem-par), e da
construcao com CVL_GANCHOS_DE_TESTE=ON (os presets dev e ci):
  cmake --preset ci && cmake --build --preset ci --target corvalen-teste cvl-piso cvl-quadros

Cada linha: carga | nossa mediana | mediana da ancora | razao | meta. So as razoes valem muito numa maquina
dividida; a carga da maquina (load average) sai no comeco e no fim.`;

// --- Options ---------------------------------------------------------------------------------------------

function opcoes(argv) {
  const o = lerOpcoes(argv, {
    programa: join(RAIZ, 'build/ci/apps/desktop/corvalen-teste'),
    bench: join(RAIZ, 'build/ci/bench'),
    adb: join(RAIZ, 'tests/fixtures/fake-adb'),
    linhas: 1_000_000,
    rodadas: 5,
    so: null,
    par: true,
    paginaBytes: null,
    pasta: null,
    manter: false,
  }, (o, a, { valor, numero }) => {
    if (a === '--programa') o.programa = resolve(valor());
    else if (a === '--bench') o.bench = resolve(valor());
    else if (a === '--sem-par') o.par = false;
    else if (a === '--rapido') o.linhas = 100_000;
    else if (a === '--pagina-bytes') o.paginaBytes = numero();
    else return false;
    return true;
  });
  if (o.so) for (const c of o.so) if (!CARGAS.includes(c)) throw new Error(`carga desconhecida: ${c}`);
  return o;
}

// --- Lines -----------------------------------------------------------------------------------------------

function carga() {
  return spawnSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).stdout.split(' ').slice(0, 3).join(' ');
}

// One line: both medians, the ratio and the goal, a bound on the ratio or (with `folga`) on ours minus the
// anchor.
function relatar({ nome, nossos, ancora, nomeDaAncora, meta, folga, extra = '', unidade = ms }) {
  const a = mediana(nossos);
  const b = mediana(ancora);
  const razao = a / b;
  let objetivo;
  let cumprida;
  if (folga !== undefined) {
    objetivo = `meta <= ancora + ${folga} ms`;
    cumprida = a <= b + folga;
  } else {
    objetivo = `meta <= ${meta}x`;
    cumprida = razao <= meta;
  }
  console.log(`${nome} | nosso ${unidade(a)} | ${nomeDaAncora} ${unidade(b)} | razao ${razao.toFixed(2)}x | ` +
              `${objetivo}: ${Number.isFinite(razao) && cumprida ? 'cumprida' : 'nao cumprida'}` +
              `${extra ? ` | ${extra}` : ''}`);
}

const agora = () => performance.timeOrigin + performance.now();

// --- The screen's frames ---------------------------------------------------------------------------------

// cvl-quadros on the benchmark's X server: every frame that differs from the one before, with its time.
class Quadros {
  constructor(caminho, display) {
    this.processo = spawn(caminho, [], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.quadros = [];
    this.esperas = [];
    this.diferencas = null;
    this.pronto = new Promise((ok, falha) => {
      this.processo.once('exit', (codigo) => falha(new Error(`cvl-quadros saiu (${codigo})`)));
      this.aoPronto = ok;
    });
    createInterface({ input: this.processo.stdout }).on('line', (linha) => this.ler(linha.split(' ')));
  }

  ler([tipo, ...campos]) {
    const n = campos.map(Number);
    if (tipo === 'q') {
      const [ms, x, y, w, h, brilho, claros, cor, mudados, cores, janelas] = n;
      this.quadros.push({ ms, x, y, w, h, brilho, claros, cor, mudados, cores, janelas });
    } else if (tipo === 'pronto') {
      this.aoPronto();
    } else if (tipo === 'd') {
      this.diferencas.push({ ms: n[0], n: n[1] });
    } else {
      // the answer of the oldest command: "fim", "foto", "crescido" or "m"
      this.esperas.shift()?.(n[0]);
    }
  }

  mandar(comando) {
    this.processo.stdin.write(`${comando}\n`);
    return new Promise((ok) => this.esperas.push(ok));
  }

  // Keeps only the last frame, here and in cvl-quadros.
  esquecer() {
    this.quadros = this.quadros.slice(-1);
    this.processo.stdin.write('esquecer\n');
  }

  // The first frame from `desde` on that passes `condicao`.
  primeiro(desde, condicao = () => true) {
    return this.quadros.find((q) => q.ms >= desde && condicao(q)) ?? null;
  }

  // Waits until a frame from `desde` on passes `condicao` and then nothing changes for `calmo` ms.
  async assentar(desde, { condicao = () => true, calmo = 2000, limite = 300000, descricao = 'a tela' } = {}) {
    const fim = agora() + limite;
    for (;;) {
      const achado = this.primeiro(desde, condicao);
      const ultimo = this.quadros.at(-1);
      if (achado && agora() - ultimo.ms >= calmo && condicao(ultimo)) return ultimo;
      if (agora() > fim) throw new Error(`esperando ${descricao} assentar`);
      await esperar(100);
    }
  }

  // For every frame kept, how many pixels it differs in from the last (the last at or before `ate`).
  async comparar(ate) {
    this.diferencas = [];
    // The times come with three decimals: a little over `ate` keeps the frame read at `ate` itself.
    this.processo.stdin.write(ate === undefined ? 'fim\n' : `fim ${(ate + 0.001).toFixed(3)}\n`);
    await new Promise((ok) => this.esperas.push(ok));
    return this.diferencas;
  }

  foto(arquivo) {
    return this.mandar(`foto ${arquivo}`);
  }

  crescer(largura, altura) {
    return this.mandar(`crescer ${largura} ${altura}`);
  }

  encerrar() {
    this.processo.stdin.end();
  }
}

const telaInteira = (q) => q.x === 0 && q.y === 0 && q.w === TELA.largura && q.h === TELA.altura;
const janelaMostrada = (q) => !telaInteira(q);

// --- Our window ------------------------------------------------------------------------------------------

// The script of the test build put into every page at its start: it notes when the page first holds the
// device's model (the device list answered and shown), and `armar` waits for the next click or choice and
// then for the page to hold what the condition names, noting both times and the footer's SQL time.
function scriptDaPagina() {
  return `(() => {
  if (location.protocol !== 'corvalen:') return;
  const agora = () => performance.timeOrigin + performance.now();
  // navegacao: when the page's navigation began; topo: when the top bar's brand entered the page.
  const marcas = { navegacao: performance.timeOrigin, topo: null, aparelho: null, ultima: null };
  Object.defineProperty(window, '__cvl_bancada', { value: marcas });
  const modelo = ${JSON.stringify(MODELO)};
  const primeiro = new MutationObserver(() => {
    if (marcas.topo === null && document.querySelector('.cvl-topbar__brand')) marcas.topo = agora();
    if (document.body && document.body.textContent.includes(modelo)) {
      marcas.aparelho = agora();
      primeiro.disconnect();
    }
  });
  primeiro.observe(document, { childList: true, subtree: true, characterData: true });

  // When each answer of the backend came, by its kind (a text such as the dialog's path, a table list, a
  // page): the steps of an open, from the click.
  const respostas = [];
  marcas.respostas = respostas;
  const tipoDaResposta = (d) => {
    const texto = typeof d === 'string' ? d.slice(0, 80) : JSON.stringify(d).slice(0, 80);
    if (/"ok":"/.test(texto)) return 'texto';
    if (/"ok":\\[/.test(texto)) return 'lista';
    if (/"ok":\\{"columns"/.test(texto)) return 'pagina';
    return 'outra';
  };
  let entregar;
  Object.defineProperty(window, '__cvl_entregar', {
    configurable: true,
    get: () => entregar,
    set: (f) => {
      entregar = (tipo, dados) => {
        if (tipo === 'resposta') respostas.push({ tipo: tipoDaResposta(dados), ms: agora() });
        return f(tipo, dados);
      };
    },
  });

  const primeiraLinha = () => {
    const tr = document.querySelector('.cvl-grid tbody tr:not(.cvl-grid__espaco)');
    return tr && tr.cells[1] ? tr.cells[1].textContent : null;
  };
  marcas.armar = (c) => {
    const e = { inicio: null, pronto: null, quadro: null, rodape: null };
    marcas.ultima = e;
    let ocupado = false;
    const ouvir = () => {
      if (e.inicio === null) e.inicio = agora();
      queueMicrotask(checar);
    };
    for (const tipo of ['click', 'input', 'change']) document.addEventListener(tipo, ouvir, { capture: true });
    function checar() {
      if (e.inicio === null || e.pronto !== null) return;
      if (c.faixa && !document.body.textContent.includes(c.faixa)) return;
      if (c.ids && !c.ids.includes(primeiraLinha())) return;
      if (c.ocupado) {
        const botao = document.querySelector(c.ocupado);
        if (botao && botao.getAttribute('aria-busy') === 'true') ocupado = true;
        if (!ocupado || (botao && botao.getAttribute('aria-busy') === 'true')) return;
      }
      e.pronto = agora();
      e.rodape = [...document.querySelectorAll('footer span')].map((s) => s.textContent.trim())
        .find((t) => /^[0-9][0-9.,]* ms$/.test(t)) ?? null;
      observador.disconnect();
      for (const tipo of ['click', 'input', 'change']) document.removeEventListener(tipo, ouvir, { capture: true });
      requestAnimationFrame(() => requestAnimationFrame(() => { e.quadro = agora(); }));
    }
    const observador = new MutationObserver((registros) => {
      for (const r of registros) {
        if (c.ocupado && r.type === 'attributes' && r.attributeName === 'aria-busy' && r.target.matches &&
            r.target.matches(c.ocupado) && r.target.getAttribute('aria-busy') === 'true') ocupado = true;
      }
      checar();
    });
    observador.observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
  };
})();`;
}

// A private environment of our program: home, cache, data and temporary folders under `raiz`.
function ambiente(ctx, raiz) {
  for (const pasta of ['home', 'cache', 'dados', 'tmp']) mkdirSync(join(raiz, pasta), { recursive: true, mode: 0o700 });
  return {
    PATH: process.env.PATH,
    DISPLAY: ctx.display,
    HOME: join(raiz, 'home'),
    XDG_CACHE_HOME: join(raiz, 'cache'),
    XDG_DATA_HOME: join(raiz, 'dados'),
    TMPDIR: join(raiz, 'tmp'),
    LANG: 'C.UTF-8',
    CVL_ADB: ctx.adb,
    FAKE_ADB_ROOT: ctx.aparelho,
    CVL_TESTE_DIALOGO: ctx.dialogo,
    CVL_TESTE_SCRIPT: ctx.script,
  };
}

// Starts our program in `env` and waits until it is started: the top bar drawn (the accent square on
// screen) and the device shown (the model in the page, then the next frame on screen). Gives the session,
// its end, and the two times from the launch.
async function iniciarNosso(ctx, env, { barra = true } = {}) {
  const { sessao, fechar, lancamento } = await abrirSessao({ programa: ctx.programa, env });
  try {
    const marcas = await sessao.ate('o aparelho na pagina', async () => {
      const m = await sessao.executar('return window.__cvl_bancada && window.__cvl_bancada.aparelho ? window.__cvl_bancada : null;');
      return m ?? null;
    }, 300000);
    const marca = marcas.aparelho;
    let topo = null;
    if (barra) {
      await sessao.ate('a barra do topo na tela', async () => ctx.quadros.primeiro(lancamento, (q) => q.cor >= 200), 300000);
      topo = ctx.quadros.primeiro(lancamento, (q) => q.cor >= 200).ms;
    }
    await sessao.ate('um quadro depois do aparelho', async () => ctx.quadros.primeiro(marca) ?? (agora() > marca + 2000), 60000);
    const aparelho = ctx.quadros.primeiro(marca)?.ms ?? marca;
    return { sessao, fechar, lancamento, topo, aparelho, marcas };
  } catch (erro) {
    await fechar();
    throw erro;
  }
}

// One step in our window: arms the page's note with `condicao`, does `fazer` (a click through the driver),
// and waits for the page to hold the result. Gives the time from the click to the first frame on screen
// after it (the page's second animation frame when no frame came), the part of it until the page held the
// result, and the footer's SQL time in ms.
async function passo(ctx, s, condicao, fazer, descricao) {
  ctx.quadros.esquecer();
  await s.executar('window.__cvl_bancada.armar(arguments[0]);', condicao);
  await fazer();
  const e = await s.ate(descricao, async () => {
    const nota = await s.executar('return window.__cvl_bancada.ultima;');
    return nota && nota.quadro !== null ? nota : null;
  }, 300000);
  const tela = ctx.quadros.primeiro(e.pronto);
  const fim = tela && tela.ms - e.pronto < 1000 ? tela.ms : e.quadro;
  const sql = e.rodape === null ? NaN : Number(e.rodape.replace(/[^0-9]/g, ''));
  // The last page the backend answered before the page held the result: when its answer reached the page.
  const respostas = await s.executar('return window.__cvl_bancada.respostas;');
  const resposta = respostas.filter((r) => r.tipo === 'pagina' && r.ms >= e.inicio && r.ms <= e.pronto).at(-1);
  return { ms: fim - e.inicio, pagina: e.pronto - e.inicio, resposta: resposta ? resposta.ms - e.inicio : NaN, sql };
}

// --- The anchors -----------------------------------------------------------------------------------------

// The floor window, started: gives the process, the launch time and when its top bar reached the screen.
async function iniciarPiso(ctx) {
  ctx.quadros.esquecer();
  const lancamento = agora();
  const p = spawn(ctx.piso, ['--bytes', String(ctx.paginaBytes)], {
    env: { PATH: process.env.PATH, DISPLAY: ctx.display, HOME: ctx.casaDoPiso, LANG: 'C.UTF-8' },
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  const saiu = new Promise((ok) => p.once('exit', ok));
  const fim = agora() + 300000;
  let topo = null;
  while (!(topo = ctx.quadros.primeiro(lancamento, (q) => q.cor >= 200))) {
    if (p.exitCode !== null || agora() > fim) throw new Error('a janela piso nao desenhou a barra do topo');
    await esperar(20);
  }
  const fechar = async () => {
    p.kill('SIGTERM');
    await Promise.race([saiu, esperar(5000)]);
    p.kill('SIGKILL');
    await saiu;
  };
  return { p, lancamento, topo: topo.ms, fechar };
}

// sqlitebrowser started with `args`: the time from its launch to the first frame that is already the one
// its window settles on (2 s without a change).
async function medirSqlitebrowser(ctx, args, nome) {
  ctx.quadros.esquecer();
  const lancamento = agora();
  const p = spawn('sqlitebrowser', args, {
    env: { PATH: process.env.PATH, DISPLAY: ctx.display, HOME: ctx.casaDoPar, LANG: 'C.UTF-8', QT_QPA_PLATFORM: 'xcb' },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const saiu = new Promise((ok) => p.once('exit', ok));
  try {
    const assentado = await ctx.quadros.assentar(lancamento, {
      condicao: (q) => janelaMostrada(q) && q.cores > 50, calmo: 2000, descricao: `a janela do sqlitebrowser ${args.join(' ')}`,
    });
    // What comes after the window settled (under load it may open a dialog asking whether to abort its
    // reading of the rows) is not what it settled on.
    const diferencas = await ctx.quadros.comparar(assentado.ms);
    const limiar = IGUAL_AO_FIM * TELA.largura * TELA.altura;
    const desenhado = diferencas.find((d) => d.ms >= lancamento && d.ms <= assentado.ms && d.n <= limiar);
    if (!desenhado) throw new Error(`nenhum quadro do sqlitebrowser ${args.join(' ')} igual ao seu quadro final`);
    if (ctx.manter) await ctx.quadros.foto(join(ctx.pasta, `sqlitebrowser-${nome}.ppm`));
    return desenhado.ms - lancamento;
  } finally {
    p.kill('SIGTERM');
    await Promise.race([saiu, esperar(5000)]);
    p.kill('SIGKILL');
    await saiu;
  }
}

function sqlitebrowserInicio(ctx) {
  return medirSqlitebrowser(ctx, [], 'vazio');
}

// The reads of the first page in a fresh sqlite3 shell: the table list with each table's row count, then
// the first page. Read-only, so that no shell folds the file's "-wal" away. Gives its time and its rows.
async function shellPrimeiraPagina(ctx) {
  let saida = '';
  const tempo = await cronometrar(() => new Promise((ok, falha) => {
    const p = spawn('sqlite3', ['-batch', '-readonly', ctx.banco,
      `SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name; SELECT count(*) FROM "${TABELA}"; ` +
      `SELECT rowid, * FROM "${TABELA}" LIMIT 50;`], { stdio: ['ignore', 'pipe', 'inherit'] });
    p.stdout.on('data', (d) => { saida += d; });
    p.once('exit', (codigo) => (codigo === 0 ? ok() : falha(new Error(`sqlite3 saiu com ${codigo}`))));
  }));
  const linhas = saida.trim().split('\n').slice(2).map((l) => l.split('|'));
  if (linhas.length !== Math.min(50, ctx.linhas)) throw new Error(`o shell deu ${linhas.length} linhas`);
  return { tempo, linhas };
}

// Runs the functions of a round in turn, flipping the order every round, after one untimed round.
// --- Memory ----------------------------------------------------------------------------------------------

// The process and every process below it, by /proc's parent links.
function arvoreDe(raiz) {
  const pais = new Map();
  for (const nome of readdirSync('/proc')) {
    if (!/^\d+$/.test(nome)) continue;
    try {
      const stat = readFileSync(`/proc/${nome}/stat`, 'utf8');
      pais.set(Number(nome), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const achados = [raiz];
  for (let i = 0; i < achados.length; i++) {
    for (const [pid, pai] of pais) if (pai === achados[i]) achados.push(pid);
  }
  return achados;
}

// The processes running `programa` (by their executable).
function processosDe(programa) {
  const alvo = realpathSync(programa);
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((pid) => {
    try {
      return realpathSync(`/proc/${pid}/exe`) === alvo;
    } catch {
      return false;
    }
  });
}

// RSS and PSS in KiB of each process (by its name) and of all, summed.
function memoriaDe(pids) {
  const porNome = {};
  const soma = { rss: 0, pss: 0 };
  for (const pid of pids) {
    let nome;
    let rollup;
    try {
      nome = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const campo = (c) => Number(new RegExp(`^${c}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    const m = { rss: campo('Rss'), pss: campo('Pss') };
    if (m.rss === 0) continue;
    porNome[nome] ??= { rss: 0, pss: 0, n: 0 };
    porNome[nome].rss += m.rss;
    porNome[nome].pss += m.pss;
    porNome[nome].n += 1;
    soma.rss += m.rss;
    soma.pss += m.pss;
  }
  return { ...soma, porNome };
}

const mib = (kib) => (Number.isFinite(kib) ? `${(kib / 1024).toFixed(0)} MiB` : '-');

function contaPorProcesso(medidas) {
  const nomes = new Set(medidas.flatMap((m) => Object.keys(m.porNome)));
  return [...nomes]
    .map((nome) => {
      const de = medidas.map((m) => m.porNome[nome] ?? { rss: 0, pss: 0, n: 0 });
      return `${nome} x${Math.max(...de.map((d) => d.n))} PSS ${mib(mediana(de.map((d) => d.pss)))} RSS ${mib(mediana(de.map((d) => d.rss)))}`;
    })
    .join('; ');
}

async function intercalar(rodadas, funcoes) {
  const tempos = funcoes.map(() => []);
  for (let r = -1; r < rodadas; r++) {
    const ordem = funcoes.map((f, i) => i);
    if (r % 2 === 1) ordem.reverse();
    for (const i of ordem) {
      const t = await funcoes[i](r);
      if (r >= 0) tempos[i].push(t);
    }
  }
  return tempos;
}

// --- Workloads -------------------------------------------------------------------------------------------

const CARGA = {
  async inicio(ctx) {
    const raiz = join(ctx.pasta, 'inicio');
    const env = ambiente(ctx, raiz);
    const barras = [];
    const etapas = { navegacao: [], topo: [], aparelho: [] };
    const nosso = async () => {
      ctx.quadros.esquecer();
      const j = await iniciarNosso(ctx, env);
      await j.fechar();
      barras.push(j.topo - j.lancamento);
      for (const nome of Object.keys(etapas)) etapas[nome].push(j.marcas[nome] - j.lancamento);
      return Math.max(j.topo, j.aparelho) - j.lancamento;
    };
    const piso = async () => {
      const p = await iniciarPiso(ctx);
      await p.fechar();
      return p.topo - p.lancamento;
    };
    const funcoes = [nosso, piso];
    if (ctx.par) funcoes.push(() => sqlitebrowserInicio(ctx));
    const [a, b, c] = await intercalar(ctx.rodadas, funcoes);
    relatar({ nome: 'inicio ate a barra do topo e a lista de aparelhos', nossos: a, ancora: b,
      nomeDaAncora: 'janela piso', meta: 1.2,
      extra: `so a barra do topo ${ms(mediana(barras.slice(-a.length)))}; na pagina: a navegacao comecou em ` +
             `${ms(mediana(etapas.navegacao.slice(-a.length)))}, a barra entrou em ${ms(mediana(etapas.topo.slice(-a.length)))}, ` +
             `o aparelho em ${ms(mediana(etapas.aparelho.slice(-a.length)))}` });
    if (c) {
      ctx.inicioDoPar = c;
      relatar({ nome: 'inicio ao lado do sqlitebrowser', nossos: a, ancora: c, nomeDaAncora: 'sqlitebrowser vazio', meta: 1 });
    }
  },

  async pagina1(ctx) {
    let n = 0;
    const faixa = '1–50 of';
    const etapas = { dialogo: [], tabelas: [], pagina: [], linhas: [] };
    const nosso = async () => {
      const raiz = join(ctx.pasta, `pagina1-${n++}`);
      const j = await iniciarNosso(ctx, ambiente(ctx, raiz), { barra: false });
      try {
        const s = j.sessao;
        await s.clicar(await s.achar('[role="radio"]', '.db file'));
        const abrir = await s.achar('button', 'Open .db file');
        const r = await passo(ctx, s, { faixa, ids: ['1'] }, () => s.clicar(abrir), 'as 50 linhas do banco grande');
        const [nota, respostas] = await s.executar('return [window.__cvl_bancada.ultima, window.__cvl_bancada.respostas];');
        let desde = nota.inicio;
        for (const [etapa, tipo] of [['dialogo', 'texto'], ['tabelas', 'lista'], ['pagina', 'pagina']]) {
          desde = respostas.find((x) => x.tipo === tipo && x.ms >= desde)?.ms ?? NaN;
          etapas[etapa].push(desde - nota.inicio);
        }
        etapas.linhas.push(nota.pronto - nota.inicio);
        return r.ms;
      } finally {
        await j.fechar();
        rmSync(raiz, { recursive: true, force: true });
      }
    };
    const shells = [];
    const desenhos = [];
    const ancora = async () => {
      const { tempo, linhas } = await shellPrimeiraPagina(ctx);
      const p = await iniciarPiso(ctx);
      try {
        ctx.quadros.esquecer();
        const envio = agora();
        p.p.stdin.write(`${JSON.stringify(linhas)}\n`);
        const fim = agora() + 60000;
        let q;
        while (!(q = ctx.quadros.primeiro(envio, (x) => x.mudados > 0))) {
          if (agora() > fim) throw new Error('a janela piso nao desenhou as linhas');
          await esperar(10);
        }
        shells.push(tempo);
        desenhos.push(q.ms - envio);
        return tempo + (q.ms - envio);
      } finally {
        await p.fechar();
      }
    };
    const funcoes = [nosso, ancora];
    if (ctx.par) {
      funcoes.push(() => medirSqlitebrowser(ctx, ['-R', '-t', TABELA, ctx.banco], 'tabela'));
      if (!ctx.inicioDoPar) funcoes.push(() => sqlitebrowserInicio(ctx));
    }
    const [a, b, c, d] = await intercalar(ctx.rodadas, funcoes);
    relatar({ nome: `primeira pagina do banco de ${ctx.linhas} linhas, do clique em "Open .db file"`, nossos: a, ancora: b,
      nomeDaAncora: 'shell sqlite3 novo (tabelas, contagens, pagina) + desenho na janela piso', meta: 2,
      extra: `shell ${ms(mediana(shells.slice(-a.length)))}, desenho ${ms(mediana(desenhos.slice(-a.length)))}; ` +
             `nossas etapas do clique: o dialogo respondeu em ${ms(mediana(etapas.dialogo.slice(-a.length)))}, ` +
             `a lista de tabelas em ${ms(mediana(etapas.tabelas.slice(-a.length)))}, ` +
             `a pagina em ${ms(mediana(etapas.pagina.slice(-a.length)))}, ` +
             `as linhas na pagina em ${ms(mediana(etapas.linhas.slice(-a.length)))}` });
    if (c) {
      const inicio = mediana(d ?? ctx.inicioDoPar);
      const par = c.map((t) => t - inicio);
      const nomeDoPar = `sqlitebrowser -t ${TABELA} menos o seu inicio (${ms(inicio)})`;
      relatar({ nome: 'primeira pagina ao lado do sqlitebrowser', nossos: a, ancora: par, nomeDaAncora: nomeDoPar, meta: 1 });
      // sqlitebrowser -t opens no dialog: from the dialog's answer on, both do the same work.
      const dialogos = etapas.dialogo.slice(-a.length);
      relatar({ nome: 'primeira pagina ao lado do sqlitebrowser, da resposta do dialogo', nossos: a.map((t, i) => t - dialogos[i]),
        ancora: par, nomeDaAncora: nomeDoPar, meta: 1 });
    }
  },

  async ordem(ctx) {
    // Ten sorts, each new to the window (a column, then the same column again for descending), in an order
    // in which every sort changes the first row, so that the row on screen tells that the answer arrived.
    const ordens = [];
    for (const coluna of ['email', 'saldo', 'nome', 'criado', 'nota']) {
      for (const direcao of ['asc', 'desc']) {
        const extremo = direcao === 'asc' ? 'min' : 'max';
        const ids = sqlite(ctx.banco, `.mode list\nSELECT id FROM "${TABELA}" WHERE "${coluna}" = (SELECT ${extremo}("${coluna}") FROM "${TABELA}");`)
          .trim().split('\n');
        ordens.push({ coluna, direcao, ids });
      }
    }
    const raiz = join(ctx.pasta, 'ordem');
    const j = await iniciarNosso(ctx, ambiente(ctx, raiz), { barra: false });
    const s = j.sessao;
    // Each round's measure of each step (its time on screen, the engine's, and when the answer and the rows
    // were in the page).
    const medidas = { ordem: [], tamanho: [], recarga: [] };
    try {
      await s.clicar(await s.achar('[role="radio"]', '.db file'));
      await passo(ctx, s, { faixa: '1–50 of', ids: ['1'] }, async () => s.clicar(await s.achar('button', 'Open .db file')), 'o banco grande');
      let anterior = ['1'];
      for (let r = 0; r <= ctx.rodadas; r++) {
        const ordem = ordens[r % ordens.length];
        if (ordem.ids.some((id) => anterior.includes(id))) throw new Error(`a ordem ${ordem.coluna} ${ordem.direcao} nao muda a primeira linha`);
        const cabeca = await s.achar('th button.cvl-grid__cabeca', ordem.coluna);
        const o = await passo(ctx, s, { ids: ordem.ids }, () => s.clicar(cabeca), `as linhas por ${ordem.coluna} ${ordem.direcao}`);
        anterior = ordem.ids;
        await esperar(300);
        const de500 = await s.achar('select[aria-label="Rows per page"] option[value="500"]');
        const t = await passo(ctx, s, { faixa: '1–500 of' }, () => s.clicar(de500), 'a pagina de 500 linhas');
        await esperar(300);
        const recarregar = await s.achar('button[aria-label="Reload"]');
        const re = await passo(ctx, s, { ocupado: 'button[aria-label="Reload"]' }, () => s.clicar(recarregar), 'a pagina recarregada');
        await esperar(300);
        const de50 = await s.achar('select[aria-label="Rows per page"] option[value="50"]');
        await passo(ctx, s, { faixa: '1–50 of' }, () => s.clicar(de50), 'a pagina de 50 linhas');
        await esperar(300);
        if (r === 0) continue; // the first round warms up
        medidas.ordem.push(o);
        medidas.tamanho.push(t);
        medidas.recarga.push(re);
      }
    } finally {
      await j.fechar();
    }
    const motor = 'o tempo do motor (rodape)';
    // Each round's steps beyond the engine's own time: to the answer in the page, to the rows in the page,
    // to the frame on screen.
    const alem = (ate, motorDe) => mediana(ate.map((t, i) => t - motorDe[i]));
    const linhas = [
      ['ordem', 'ordenar por uma coluna sem indice, do clique as linhas'],
      ['tamanho', 'linhas por pagina de 50 para 500, do clique as linhas'],
      ['recarga', 'recarregar a pagina de 500, do clique as linhas'],
    ];
    for (const [passoDe, nome] of linhas) {
      const [tela, sql, resposta, naPagina] = ['ms', 'sql', 'resposta', 'pagina'].map((k) => medidas[passoDe].map((m) => m[k]));
      relatar({ nome, nossos: tela, ancora: sql, nomeDaAncora: motor, folga: 100,
        extra: `a resposta chegou em ${ms(mediana(resposta))}, a pagina tinha o resultado em ${ms(mediana(naPagina))}; ` +
               `alem do motor: a resposta +${ms(alem(resposta, sql))}, as linhas na pagina +${ms(alem(naPagina, sql))}, ` +
               `o quadro +${ms(alem(tela, sql))}` });
    }
  },

  async memoria(ctx) {
    const parada = [];
    const aberta = [];
    const piso = [];
    let n = 0;
    const nosso = async () => {
      const raiz = join(ctx.pasta, `memoria-${n++}`);
      const j = await iniciarNosso(ctx, ambiente(ctx, raiz), { barra: false });
      try {
        const s = j.sessao;
        const [programa] = processosDe(ctx.programa);
        if (programa === undefined) throw new Error('o processo do programa nao foi achado');
        await esperar(3000);
        const m = memoriaDe(arvoreDe(programa));
        parada.push(m);
        await s.clicar(await s.achar('[role="radio"]', '.db file'));
        await passo(ctx, s, { faixa: '1–50 of', ids: ['1'] }, async () => s.clicar(await s.achar('button', 'Open .db file')),
          'o banco grande');
        await esperar(3000);
        aberta.push(memoriaDe(arvoreDe(programa)));
        return m.pss;
      } finally {
        await j.fechar();
        rmSync(raiz, { recursive: true, force: true });
      }
    };
    const doPiso = async () => {
      const p = await iniciarPiso(ctx);
      try {
        await esperar(3000);
        const m = memoriaDe(arvoreDe(p.p.pid));
        piso.push(m);
        return m.pss;
      } finally {
        await p.fechar();
      }
    };
    await intercalar(ctx.rodadas, [nosso, doPiso]);
    const k = ctx.rodadas;
    const [a, b, c] = [parada.slice(-k), aberta.slice(-k), piso.slice(-k)];
    relatar({ nome: 'memoria proporcional (PSS) parada', nossos: a.map((m) => m.pss), ancora: c.map((m) => m.pss),
      nomeDaAncora: 'janela piso parada', meta: 1.2, unidade: mib,
      extra: `RSS ${mib(mediana(a.map((m) => m.rss)))} ao lado de ${mib(mediana(c.map((m) => m.rss)))}; ` +
             `nossa: ${contaPorProcesso(a)}; piso: ${contaPorProcesso(c)}` });
    relatar({ nome: `memoria proporcional (PSS) com a tabela de ${ctx.linhas} linhas aberta`, nossos: b.map((m) => m.pss),
      ancora: c.map((m) => m.pss), nomeDaAncora: 'janela piso parada', meta: 1.2, unidade: mib,
      extra: `RSS ${mib(mediana(b.map((m) => m.rss)))}; ${contaPorProcesso(b)}` });
  },

  async escuro(ctx) {
    const raiz = join(ctx.pasta, 'escuro');
    const env = ambiente(ctx, raiz);
    {
      // The dark theme chosen as a user does, and stored by the window.
      const j = await iniciarNosso(ctx, env, { barra: false });
      try {
        const s = j.sessao;
        await s.clicar(await s.achar('button[aria-label="Switch to dark mode"]'));
        await s.achar('button[aria-label="Switch to light mode"]');
        await esperar(3000);
      } finally {
        await j.fechar();
      }
    }
    const primeiros = [];
    const maisClarosNoInicio = [];
    const maisClarosAoCrescer = [];
    const assentados = [];
    const partesClaras = [];
    for (let r = 0; r < ctx.rodadas; r++) {
      ctx.quadros.esquecer();
      const j = await iniciarNosso(ctx, env, { barra: false });
      let crescida;
      try {
        await ctx.quadros.assentar(j.aparelho, { condicao: janelaMostrada, calmo: 1500, descricao: 'a janela escura' });
        crescida = await ctx.quadros.crescer(TELA.largura, TELA.altura);
        await ctx.quadros.assentar(crescida, { condicao: (q) => q.w === TELA.largura && q.h === TELA.altura, calmo: 1500,
          descricao: 'a janela crescida' });
      } finally {
        await j.fechar();
      }
      const daJanela = ctx.quadros.quadros.filter((q) => q.ms >= j.lancamento && janelaMostrada(q));
      const inicio = daJanela.filter((q) => q.ms < crescida);
      const aoCrescer = ctx.quadros.quadros.filter((q) => q.ms >= crescida && q.ms < agora());
      const assentado = inicio.at(-1);
      if (!inicio.length || !aoCrescer.length) throw new Error('nenhum quadro da janela');
      if (assentado.brilho > 128) throw new Error(`a janela assentou clara (brilho ${assentado.brilho}): o tema escuro nao foi guardado`);
      primeiros.push(inicio[0].brilho);
      partesClaras.push(inicio[0].claros);
      maisClarosNoInicio.push(Math.max(...inicio.map((q) => q.brilho)));
      maisClarosAoCrescer.push(Math.max(...aoCrescer.map((q) => q.brilho)));
      assentados.push(assentado.brilho);
    }
    const brilho = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
    relatar({ nome: 'tema escuro guardado: o quadro mais claro do inicio', nossos: maisClarosNoInicio, ancora: assentados,
      nomeDaAncora: 'brilho da janela escura assentada', meta: 1.5, unidade: brilho,
      extra: `o primeiro quadro pintado: brilho ${brilho(mediana(primeiros))} (de 0 a 255), ` +
             `${(mediana(partesClaras) * 100).toFixed(1)}% dos pixels claros; o mais claro de todas as rodadas ${brilho(Math.max(...maisClarosNoInicio))}` });
    relatar({ nome: 'tema escuro guardado: o quadro mais claro ao crescer a janela', nossos: maisClarosAoCrescer, ancora: assentados,
      nomeDaAncora: 'brilho da janela escura assentada', meta: 1.5, unidade: brilho,
      extra: `o mais claro de todas as rodadas ${brilho(Math.max(...maisClarosAoCrescer))}` });
  },
};

// --- Setup -----------------------------------------------------------------------------------------------

function temPrograma(nome) {
  return spawnSync('sh', ['-c', `command -v ${nome}`], { stdio: 'ignore' }).status === 0;
}

// sqlitebrowser is a peer of the benchmark only: installed here when it is missing and we are root.
function instalarPar() {
  if (temPrograma('sqlitebrowser')) return;
  if (process.getuid?.() !== 0) {
    throw new Error('falta o sqlitebrowser: sudo apt-get install sqlitebrowser (ou rode com --sem-par)');
  }
  console.error('janela: apt-get install sqlitebrowser...');
  let r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', 'sqlitebrowser'], { stdio: 'inherit' });
  if (r.status !== 0) {
    spawnSync('apt-get', ['update'], { stdio: 'inherit' });
    r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', 'sqlitebrowser'], { stdio: 'inherit' });
  }
  if (r.status !== 0 || !temPrograma('sqlitebrowser')) throw new Error('apt-get nao instalou o sqlitebrowser');
}

// The size of our page: the built front end beside the program (index.html and its assets).
function bytesDoFrontEnd(programa) {
  const dist = join(dirname(programa), 'front-end', 'dist');
  if (!existsSync(dist)) throw new Error(`o front end construido nao esta em ${dist} (ou de --pagina-bytes)`);
  let n = 0;
  const somar = (pasta) => {
    for (const e of readdirSync(pasta, { withFileTypes: true })) {
      if (e.isDirectory()) somar(join(pasta, e.name));
      else n += statSync(join(pasta, e.name)).size;
    }
  };
  somar(dist);
  return n;
}

// A device with one debuggable package and one small database, so that the window finds a device and
// scans it as it starts.
function criarAparelho(raiz) {
  mkdirSync(join(raiz, APARELHO, 'data', 'data', 'com.exemplo.bancada', 'databases'), { recursive: true });
  writeFileSync(join(raiz, 'devices'), `${APARELHO} device product:sdk model:${MODELO} device:cvl transport_id:1\n`);
  writeFileSync(join(raiz, APARELHO, 'packages'), 'com.exemplo.bancada debuggable\n');
  sqlite(join(raiz, APARELHO, 'data', 'data', 'com.exemplo.bancada', 'databases', 'notas.db'),
    "CREATE TABLE notas (id INTEGER PRIMARY KEY, titulo TEXT); INSERT INTO notas VALUES (1, 'alfa'), (2, 'beta');");
}

async function principal() {
  let o;
  try {
    o = opcoes(process.argv.slice(2));
  } catch (e) {
    console.error(`janela: ${e.message}\n\n${AJUDA}`);
    process.exit(2);
  }
  if (o.ajuda) {
    console.log(AJUDA);
    return;
  }
  for (const nome of ['Xvfb', 'WebKitWebDriver', 'sqlite3']) {
    if (!temPrograma(nome)) throw new Error(`falta ${nome} (scripts/bootstrap instala os pacotes do projeto)`);
  }
  const piso = join(o.bench, 'cvl-piso');
  const quadros = join(o.bench, 'cvl-quadros');
  for (const [nome, caminho] of [['o programa de teste', o.programa], ['cvl-piso', piso], ['cvl-quadros', quadros], ['o adb falso', o.adb]]) {
    if (!existsSync(caminho)) {
      throw new Error(`${nome} nao encontrado: ${caminho} (compile antes: cmake --build --preset ci --target corvalen-teste cvl-piso cvl-quadros)`);
    }
  }
  if (o.par) instalarPar();
  const escolhidas = CARGAS.filter((c) => !o.so || o.so.has(c));

  const pasta = o.pasta ?? mkdtempSync(join(process.env.TMPDIR?.startsWith('/') ? process.env.TMPDIR : tmpdir(), 'cvl-janela-'));
  mkdirSync(pasta, { recursive: true });
  const tela = await abrirTela(TELA);
  const ctx = {
    ...o,
    pasta,
    display: tela.display,
    piso,
    paginaBytes: o.paginaBytes ?? bytesDoFrontEnd(o.programa),
    banco: join(pasta, 'grande.db'),
    aparelho: join(pasta, 'aparelho'),
    dialogo: join(pasta, 'dialogo.txt'),
    script: join(pasta, 'marcas.js'),
    casaDoPiso: join(pasta, 'casa-do-piso'),
    casaDoPar: join(pasta, 'casa-do-sqlitebrowser'),
  };
  try {
    for (const p of [ctx.casaDoPiso, ctx.casaDoPar]) mkdirSync(p, { recursive: true, mode: 0o700 });
    criarAparelho(ctx.aparelho);
    writeFileSync(ctx.script, scriptDaPagina());
    writeFileSync(ctx.dialogo, `${ctx.banco}\n`);
    console.error(`janela: criando o banco de ${o.linhas} linhas em ${ctx.banco}...`);
    criarBanco(ctx.banco, o.linhas, true);
    ctx.quadros = new Quadros(quadros, tela.display);
    await ctx.quadros.pronto;
    console.log(`banco: ${o.linhas} linhas, 6 colunas, ${(tamanho(ctx.banco) / 1e6).toFixed(1)} MB com o -wal; ` +
                `pagina piso ${(ctx.paginaBytes / 1e6).toFixed(2)} MB; ${o.rodadas} rodadas; ${new Date().toISOString()}; ` +
                `carga da maquina ${carga()}`);
    for (const nome of escolhidas) {
      console.error(`janela: ${nome}...`);
      try {
        await CARGA[nome](ctx);
      } catch (e) {
        console.log(`${nome} | falhou: ${e.message.split('\n')[0].slice(0, 400)}`);
      }
    }
    console.log(`carga da maquina no fim: ${carga()}`);
  } finally {
    ctx.quadros?.encerrar();
    tela.fechar();
    if (!o.manter && !o.pasta) rmSync(pasta, { recursive: true, force: true });
  }
}

principal().catch((e) => {
  console.error(`janela: ${e.message}`);
  process.exit(1);
});
