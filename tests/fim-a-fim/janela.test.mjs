// The whole program end to end in its real window under Xvfb, driven through WebKitGTK's WebDriver: the
// test build of the program with its built-in front end, the fake adb with one device, a local SQLite file
// and the fake assistant. Each step takes a screenshot of the window and checks it for what the step drew.
//
// From ctest: CVL_PROGRAMA (the test build of the program), CVL_FAKE_ADB, CVL_ASSISTENTE_FALSO, and
// CVL_FOTOS (the folder that keeps the screenshots). The test starts its own X server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { cores, lerPng, pixelsDaCor } from './png.mjs';
import { abrirTela } from './tela.mjs';
import { abrirSessao } from './webdriver.mjs';

const APARELHO = 'emulator-5554';
const PACOTE = 'com.exemplo.notas';
const BANCO = `${PACOTE}/databases/notas.db`;

function sqlite(arquivo, sql) {
  return execFileSync('sqlite3', ['-batch', arquivo], { input: sql, encoding: 'utf8', stdio: 'pipe' });
}

const raiz = mkdtempSync(join(tmpdir(), 'cvl-fim-a-fim-'));
const fotos = process.env.CVL_FOTOS ?? join(raiz, 'fotos');
const adb = join(raiz, 'adb');
const dados = join(adb, APARELHO, 'data', 'data', PACOTE);
const noAparelho = join(dados, 'databases', 'notas.db');
const local = join(raiz, 'local', 'itens.db');
const roteiro = join(raiz, 'roteiro.jsonl');

// The answer of the fake assistant: prose that looks like markup, and a chart of two series.
const RESPOSTA = [
  'Ha 3 notas; corrigi o titulo da nota 2. Um titulo como <img src=x onerror="window.__cvl_invadido=1"> fica como texto.',
  '```chart',
  JSON.stringify({
    tipo: 'barra',
    titulo: 'Peso por nota',
    rotulos: ['1', '2', '3'],
    series: [
      { nome: 'antes', valores: [1, 2, 3] },
      { nome: 'depois', valores: [1, 4, 3] },
    ],
  }),
  '```',
].join('\n');

function preparar() {
  for (const pasta of ['home', 'cache', 'dados', 'tmp']) mkdirSync(join(raiz, pasta), { recursive: true, mode: 0o700 });
  rmSync(fotos, { recursive: true, force: true });  // no shot of an earlier run is taken for this one's
  mkdirSync(fotos, { recursive: true });
  mkdirSync(join(dados, 'databases'), { recursive: true });
  writeFileSync(join(adb, 'devices'), `${APARELHO} device product:sdk model:Pixel_7 device:emu64 transport_id:1\n`);
  writeFileSync(join(adb, APARELHO, 'packages'), `${PACOTE} debuggable\n`);
  sqlite(
    noAparelho,
    `CREATE TABLE notas (id INTEGER PRIMARY KEY, titulo TEXT, peso REAL);
     INSERT INTO notas VALUES (1, 'alfa', 1), (2, 'beta', 2), (3, 'gama', 3);`,
  );
  mkdirSync(join(raiz, 'local'), { recursive: true });
  sqlite(local, "CREATE TABLE itens (id INTEGER PRIMARY KEY, nome TEXT); INSERT INTO itens VALUES (1, 'um');");

  mkdirSync(join(raiz, 'home', '.config', 'corvalen'), { recursive: true });
  writeFileSync(
    join(raiz, 'home', '.config', 'corvalen', 'assistentes.toml'),
    [
      '[[assistente]]',
      'id = "falso"',
      'nome = "Falso"',
      `comando = ${JSON.stringify(process.env.CVL_ASSISTENTE_FALSO)}`,
      'args = ["-p", "{prompt}", "--output-format", "stream-json", "--mcp-config", "{mcp}"]',
      'icone = "anthropic"',
      'formato = "fluxo-json"',
      'instrucao = "por-flag"',
      '',
    ].join('\n'),
  );
  writeFileSync(
    roteiro,
    [
      { ferramenta: 'consultar', argumentos: { banco: BANCO, sql: 'SELECT count(*) AS n FROM notas' }, id: 'c1' },
      { ferramenta: 'escrever', argumentos: { banco: BANCO, sql: "UPDATE notas SET titulo = 'do agente', peso = 4 WHERE id = 2" }, id: 'c2' },
      { resultado: RESPOSTA, erro: false },
    ]
      .map((passo) => JSON.stringify(passo))
      .join('\n'),
  );
}

function ambiente(display) {
  return {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: join(raiz, 'home'),
    XDG_CACHE_HOME: join(raiz, 'cache'),
    XDG_DATA_HOME: join(raiz, 'dados'),
    TMPDIR: join(raiz, 'tmp'),
    LANG: 'C.UTF-8',
    CVL_ADB: process.env.CVL_FAKE_ADB,
    FAKE_ADB_ROOT: adb,
    CVL_FALSO_ROTEIRO: roteiro,
  };
}

let tela;
let janela;
let s;
let numero = 0;

// A screenshot of the window, kept under the step's name; checks that the window is drawn (not blank)
// and hands the decoded image to the step's own checks.
async function foto(passo) {
  const png = await s.foto();
  numero += 1;
  writeFileSync(join(fotos, `${String(numero).padStart(2, '0')}-${passo}.png`), png);
  const imagem = lerPng(png);
  assert.ok(cores(imagem) > 50, `${passo}: a janela parece vazia (${cores(imagem)} cores)`);
  return imagem;
}

async function retangulo(elemento) {
  return s.pedir('GET', `/element/${elemento}/rect`);
}

// The page's visible text.
function textoDaPagina() {
  return s.executar('return document.body.innerText;');
}

async function aparece(texto, limite) {
  await s.ate(`o texto "${texto}"`, async () => (await textoDaPagina()).includes(texto), limite);
}

before(async () => {
  preparar();
  tela = await abrirTela();
  janela = await abrirSessao({ programa: process.env.CVL_PROGRAMA, env: ambiente(tela.display) });
  s = janela.sessao;
});

after(async () => {
  await janela?.fechar();
  tela?.fechar();
  if (!process.env.CVL_FOTOS) rmSync(raiz, { recursive: true, force: true });
});

describe('the window on the real backend', () => {
  it('starts with the device scanned and the brand drawn', async () => {
    await aparece('1 database in /data/data');
    const imagem = await foto('inicio');
    const [marca] = await s.elementos('.cvl-topbar__brand');
    // The brand square is the accent colour of the light theme.
    assert.ok(pixelsDaCor(imagem, '#E0392B', await retangulo(marca)) > 200);
  });

  it('asks the assistant, shows its tool calls and its answer, and undoes its write on the device', async () => {
    await s.clicar(await s.achar('button[aria-label="Open Falso"]'));
    const caixa = await s.achar('textarea[aria-label="Question for the assistant"]');
    await s.escrever(caixa, 'Quantas notas ha?');
    await s.escrever(caixa, '\uE007');

    await aparece('Um titulo como <img src=x onerror="window.__cvl_invadido=1"> fica como texto.');
    const registros = await s.elementos('.cvl-ferramenta');
    assert.equal(registros.length, 2);
    assert.match(await s.texto(registros[0]), /consultar/);
    assert.match(await s.texto(registros[1]), /escrever/);
    const [grafico] = await s.elementos('svg[aria-label="Peso por nota"]');
    assert.ok(grafico, 'o grafico da resposta');
    assert.equal((await s.elementos('.cvl-assistente img')).length, 0);
    assert.equal(await s.executar('return window.__cvl_invadido ?? null;'), null);
    assert.equal((await s.elementos('.cvl-grafico__legenda li')).length, 2);
    await s.executar('arguments[0].scrollIntoView();', { 'element-6066-11e4-a52e-4f735466cecf': grafico });
    const imagem = await foto('resposta');
    const area = await retangulo(grafico);
    assert.ok(pixelsDaCor(imagem, '#2a78d6', area) > 100, 'barras da primeira serie');
    assert.ok(pixelsDaCor(imagem, '#eb6834', area) > 100, 'barras da segunda serie');

    assert.equal(sqlite(noAparelho, 'SELECT titulo FROM notas WHERE id = 2;'), 'do agente\n');
    await s.clicar(await s.achar('.cvl-desfazer button', 'Restore the previous snapshot'));
    await s.ate('o banco do aparelho como antes', () => sqlite(noAparelho, 'SELECT titulo FROM notas WHERE id = 2;') === 'beta\n');
    await foto('desfeito');
  });
});
