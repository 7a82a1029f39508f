// The whole program end to end in its real window under Xvfb, driven through WebKitGTK's WebDriver: the
// test build of the program with its built-in front end, the fake adb with one device, a local SQLite file
// opened through the scripted file dialog, and the fake assistant. The steps run in order on one window,
// as a user would go; each takes a screenshot and checks it for what the step drew.
//
// From ctest: CVL_PROGRAMA (the test build of the program), CVL_FAKE_ADB, CVL_ASSISTENTE_FALSO, and
// CVL_FOTOS (the folder that keeps the screenshots). The test starts its own X server.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as esperar } from 'node:timers/promises';
import { APARELHO, assistenteFalsoToml, PACOTE, sqlite } from '../peer/harness.mjs';
import { cores, diferenca, lerPng, pixelsDaCor, tinta } from './png.mjs';
import { abrirTela } from './tela.mjs';
import { abrirSessao, ELEMENTO, TECLA } from './webdriver.mjs';

const BANCO = `${PACOTE}/databases/notas.db`;
// The light theme's accent: the brand square and the selected tab.
const ACENTO = '#E0392B';

const raiz = mkdtempSync(join(tmpdir(), 'cvl-fim-a-fim-'));
const fotos = process.env.CVL_FOTOS ?? join(raiz, 'fotos');
const adb = join(raiz, 'adb');
const dados = join(adb, APARELHO, 'data', 'data', PACOTE);
const noAparelho = join(dados, 'databases', 'notas.db');
const registros = join(dados, 'databases', 'registros.db');
const local = join(raiz, 'local', 'itens.db');
const roteiro = join(raiz, 'roteiro.jsonl');
const dialogo = join(raiz, 'dialogo.txt');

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
  rmSync(fotos, { recursive: true, force: true }); // no shot of an earlier run is taken for this one's
  mkdirSync(fotos, { recursive: true });
  mkdirSync(join(dados, 'databases'), { recursive: true });
  writeFileSync(join(adb, 'devices'), `${APARELHO} device product:sdk model:Pixel_7 device:emu64 transport_id:1\n`);
  writeFileSync(join(adb, APARELHO, 'packages'), `${PACOTE} debuggable\n`);
  sqlite(
    noAparelho,
    `CREATE TABLE notas (id INTEGER PRIMARY KEY, titulo TEXT, peso REAL);
     INSERT INTO notas VALUES (1, 'alfa', 1), (2, 'beta', 2), (3, 'gama', 3);`,
  );
  // 60 rows, more than the first page holds; 37 * id mod 61 gives every value from 1 to 60 once, in an
  // order of its own, so sorting by it moves every row.
  sqlite(
    registros,
    `CREATE TABLE registros (id INTEGER PRIMARY KEY, nome TEXT, valor INTEGER);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
     INSERT INTO registros SELECT i, printf('item-%02d', i), (37 * i) % 61 FROM n;`,
  );
  mkdirSync(join(raiz, 'local'), { recursive: true });
  sqlite(local, "CREATE TABLE itens (id INTEGER PRIMARY KEY, nome TEXT); INSERT INTO itens VALUES (1, 'um'), (2, 'dois'), (3, 'tres');");
  writeFileSync(dialogo, `${local}\n`);

  mkdirSync(join(raiz, 'home', '.config', 'corvalen'), { recursive: true });
  // The driver's two clicks of a double click reach the window as far apart as the machine is slow, and GTK
  // counts them as one double click only within its double-click time (400 ms unless set): on a loaded
  // machine the cell would get two single clicks and no editor. The window's own GTK settings give it time.
  const gtk = join(raiz, 'home', '.config', 'gtk-3.0');
  mkdirSync(gtk, { recursive: true });
  writeFileSync(join(gtk, 'settings.ini'), '[Settings]\ngtk-double-click-time = 10000\n');
  writeFileSync(
    join(raiz, 'home', '.config', 'corvalen', 'assistentes.toml'),
    assistenteFalsoToml(process.env.CVL_ASSISTENTE_FALSO),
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
    CVL_TESTE_DIALOGO: dialogo,
  };
}

let tela;
let janela;
let s;
let numero = 0;
// The shots of the steps so far, by name, for the checks that compare two of them.
const tiradas = new Map();

// A screenshot of the window, kept under the step's name, that shows what the step drew: the window is
// drawn (not blank) and `checar` (the step's own assertions on the decoded image) passes. The window's
// frames reach the screenshot a little after the page has changed, all the more on a loaded machine, so
// this takes shots until one passes, and reports the last one's failure after a generous time.
async function foto(passo, checar = () => {}) {
  const fim = Date.now() + 60000;
  for (;;) {
    await s.quadros();
    const png = await s.foto();
    const imagem = lerPng(png);
    let falha = null;
    try {
      assert.ok(cores(imagem) > 50, `${passo}: a janela parece vazia (${cores(imagem)} cores)`);
      checar(imagem);
    } catch (erro) {
      falha = erro;
    }
    if (falha === null || Date.now() > fim) {
      numero += 1;
      writeFileSync(join(fotos, `${String(numero).padStart(2, '0')}-${passo}.png`), png);
      tiradas.set(passo, imagem);
      if (falha) throw falha;
      return imagem;
    }
    await esperar(250);
  }
}

// The page's visible text.
function textoDaPagina() {
  return s.executar('return document.body.innerText;');
}

async function aparece(texto, limite) {
  await s.ate(`o texto "${texto}"`, async () => (await textoDaPagina()).includes(texto), limite);
}

// The texts of the grid's first drawn row, the row number first.
function primeiraLinha() {
  return s.executar(
    "const tr = document.querySelector('.cvl-grid tbody tr:not(.cvl-grid__espaco)');" +
      'return tr ? [...tr.cells].map((td) => td.textContent) : null;',
  );
}

function noAparelhoAgora(arquivo, sql) {
  try {
    return sqlite(arquivo, sql);
  } catch {
    return null; // the file is being replaced by a push just now
  }
}

async function abaSelecionada(nome) {
  return s.achar('[role="tab"][aria-selected="true"]', nome);
}

async function grade() {
  const [elemento] = await s.elementos('.cvl-grid');
  assert.ok(elemento, 'a grade');
  return { elemento, area: await s.retangulo(elemento) };
}

// Waits, without reloading, until the grid's title of note 2 reads `titulo`: the window reads the table
// again by itself after the assistant's write and after its undo. Gives that cell.
async function gradeAte(titulo) {
  return s.ate(`a nota 2 com "${titulo}" na grade, sem recarregar`, async () => {
    const celula = await s.executar(
      "const tr = [...document.querySelectorAll('.cvl-grid tbody tr')].find((l) => l.cells[1]?.textContent === '2');" +
        'return tr?.cells[2] ?? null;',
    );
    if (celula && (await s.executar('return arguments[0].textContent;', celula)) === titulo) return celula[ELEMENTO];
    return null;
  });
}

// The texts of a device that a local file must not show: its package as if it were an app's, and the
// warning to close the app on the device.
async function semTextosDeAparelho() {
  const texto = await textoDaPagina();
  assert.ok(!texto.includes('Close the app on the device before editing'), 'o aviso do aparelho');
  const titulos = await s.executar(`return [...document.querySelectorAll('[role="tab"]')].map((a) => a.title);`);
  assert.ok(titulos.length > 0 && titulos.every((t) => !t.includes('arquivo')), `os titulos das abas: ${titulos}`);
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
    await aparece('2 databases in /data/data');
    await s.achar('[role="treeitem"][aria-level="2"]', 'registros.db');
    const marca = await s.retangulo(await s.achar('.cvl-topbar__brand'));
    const arvore = await s.retangulo(await s.achar('.cvl-tree'));
    await foto('inicio', (imagem) => {
      assert.ok(pixelsDaCor(imagem, ACENTO, marca) > 200, 'o quadrado da marca');
      assert.ok(tinta(imagem, arvore) > 200, 'os nomes da arvore');
    });
  });

  it('opens a database and one of its tables from the tree', async () => {
    const banco = await s.achar('[role="treeitem"][aria-level="2"]', 'registros.db');
    if ((await s.atributo(banco, 'aria-expanded')) !== 'true') await s.clicar(banco);
    await s.achar('[role="treeitem"][aria-level="2"]', 'registros.db1 table');
    await s.clicar(await s.achar('[role="treeitem"][aria-level="3"]', 'registros'));
    const aba = await s.retangulo(await abaSelecionada('registros'));
    await aparece('1–50 of 60');
    await s.ate('a primeira linha', async () => (await primeiraLinha())?.join('|') === '1|1|item-01|37');
    const { area } = await grade();
    await foto('tabela', (imagem) => {
      assert.ok(pixelsDaCor(imagem, ACENTO, aba) > 200, 'a aba escolhida no acento');
      assert.ok(tinta(imagem, area) > 1000, 'as linhas da tabela');
    });
  });

  it('shows more rows when the page grows', async () => {
    await s.clicar(await s.achar('select[aria-label="Rows per page"] option[value="100"]'));
    await aparece('1–60 of 60');
    const { elemento, area } = await grade();
    // The larger page arrives after the range is shown: scroll to its end until row 60 is in view.
    await s.ate('a linha 60 na tela', () =>
      s.executar(
        'const g = arguments[0]; g.scrollTop = g.scrollHeight;' +
          "const c = [...g.querySelectorAll('td.cvl-grid__numero')].find((td) => td.textContent === '60');" +
          'return !!c && c.getBoundingClientRect().bottom <= g.getBoundingClientRect().bottom + 1;',
        { [ELEMENTO]: elemento },
      ),
    );
    await foto('pagina', (imagem) => {
      assert.ok(diferenca(tiradas.get('tabela'), imagem, area) > 2000, 'outras linhas na grade');
      assert.ok(tinta(imagem, area) > 1000, 'as linhas do fim');
    });
    await s.executar('arguments[0].scrollTop = 0;', { [ELEMENTO]: elemento });
    await s.ate('a grade no topo', async () => (await primeiraLinha())?.[0] === '1');
  });

  it('sorts by a column header', async () => {
    const menor = noAparelhoAgora(registros, 'SELECT id, nome, valor FROM registros ORDER BY valor LIMIT 1;').trim();
    await s.clicar(await s.achar('th button.cvl-grid__cabeca', 'valor'));
    await s.achar('th[aria-sort="ascending"]', 'valor');
    await s.ate('a menor linha primeiro', async () => (await primeiraLinha())?.slice(1).join('|') === menor);
    const { area } = await grade();
    await foto('ordem', (imagem) => {
      assert.ok(diferenca(tiradas.get('tabela'), imagem, area) > 2000, 'as linhas em outra ordem');
    });
  });

  it('edits a cell and the device file holds the new value', async () => {
    const [id] = (await primeiraLinha()).slice(1);
    const celula = await s.achar('.cvl-grid tbody tr:not(.cvl-grid__espaco) td:nth-child(3)');
    const area = await s.retangulo(celula);
    await s.duploClique(celula);
    await s.achar('input[aria-label="Edit nome"]');
    // The editor opens with its text selected, so typing replaces it.
    await s.teclar('editado', TECLA.enter);
    await s.ate('o valor novo no aparelho', () =>
      noAparelhoAgora(registros, `SELECT nome FROM registros WHERE id = ${Number(id)};`) === 'editado\n',
    );
    await s.ate('o valor novo na grade', async () => (await primeiraLinha())?.[2] === 'editado');
    await foto('edicao', (imagem) => {
      assert.ok(tinta(imagem, area) > 30, 'o texto da celula');
      assert.ok(diferenca(tiradas.get('ordem'), imagem, area) > 50, 'a celula mudou');
    });
  });

  it('opens a local file through the file dialog', async () => {
    await s.clicar(await s.achar('[role="radio"]', '.db file'));
    await aparece('No file open');
    await s.clicar(await s.achar('button', 'Open .db file'));
    const caminho = await s.retangulo(await s.achar('.cvl-bar__path', 'itens.db'));
    // The dialog was asked for, with its filters.
    const pedidos = readFileSync(`${dialogo}.pedidos`, 'utf8').trim().split('\n').map((linha) => JSON.parse(linha));
    assert.equal(pedidos.length, 1);
    assert.ok(pedidos[0].length > 0, 'o dialogo tem filtros');
    await s.clicar(await s.achar('[role="treeitem"][aria-level="3"]', 'itens'));
    await abaSelecionada('itens');
    await aparece('1–3 of 3');
    await s.ate('as linhas do arquivo', async () => (await primeiraLinha())?.join('|') === '1|1|um');
    assert.equal(await s.atributo(await abaSelecionada('itens'), 'title'), 'itens · itens.db');
    await semTextosDeAparelho();
    const { area } = await grade();
    await foto('arquivo', (imagem) => {
      assert.ok(tinta(imagem, caminho) > 50, 'o caminho do arquivo');
      assert.ok(tinta(imagem, area) > 200, 'as linhas do arquivo');
    });
  });

  it('runs a query in a query tab', async () => {
    await s.clicar(await s.achar('button', 'New query'));
    const editor = await s.achar('[aria-label="SQL query"]');
    await s.clicar(editor);
    await s.escrever(editor, 'SELECT nome FROM itens ORDER BY id DESC');
    await s.clicar(await s.achar('.cvl-painel__barra button', 'Run'));
    await s.ate('o resultado', async () => (await primeiraLinha())?.join('|') === '1|tres');
    const opcoes = await s.executar(
      `return [...document.querySelectorAll('select[aria-label="Database"] option')].map((o) => o.textContent);`,
    );
    assert.deepEqual(opcoes, ['itens.db']);
    await semTextosDeAparelho();
    const { area } = await grade();
    await foto('consulta', (imagem) => {
      assert.ok(tinta(imagem, area) > 100, 'as linhas do resultado');
      assert.ok(diferenca(tiradas.get('arquivo'), imagem, area) > 200, 'o resultado no lugar da tabela');
    });
  });

  it('asks the assistant, shows its tool calls and its answer, and undoes its write on the device', async () => {
    await s.clicar(await s.achar('[role="radio"]', 'Device'));
    await aparece('2 databases in /data/data');
    await s.clicar(await s.achar('button[aria-label="Open Falso"]'));
    const caixa = await s.achar('textarea[aria-label="Question for the assistant"]');
    await s.escrever(caixa, 'Quantas notas ha?');
    await s.escrever(caixa, TECLA.enter);

    await aparece('Um titulo como <img src=x onerror="window.__cvl_invadido=1"> fica como texto.');
    const ferramentas = await s.executar("return [...document.querySelectorAll('.cvl-ferramenta')].map((e) => e.textContent);");
    assert.equal(ferramentas.length, 2);
    assert.match(ferramentas[0], /consultar/);
    assert.match(ferramentas[1], /escrever/);
    const grafico = await s.achar('svg[aria-label="Peso por nota"]');
    assert.equal((await s.elementos('.cvl-assistente img')).length, 0);
    assert.equal(await s.executar('return window.__cvl_invadido ?? null;'), null);
    assert.equal((await s.elementos('.cvl-grafico__legenda li')).length, 2);
    await s.executar('arguments[0].scrollIntoView();', { [ELEMENTO]: grafico });
    const area = await s.retangulo(grafico);
    await foto('resposta', (imagem) => {
      assert.ok(pixelsDaCor(imagem, '#2a78d6', area) > 100, 'barras da primeira serie');
      assert.ok(pixelsDaCor(imagem, '#eb6834', area) > 100, 'barras da segunda serie');
    });
    assert.equal(noAparelhoAgora(noAparelho, 'SELECT titulo FROM notas WHERE id = 2;'), 'do agente\n');

    // The table tab shows the assistant's write by itself; after the undo, the device's rows as they were.
    await s.clicar(await s.achar('[role="tab"]', 'notas'));
    await abaSelecionada('notas');
    const escrito = await s.retangulo(await gradeAte('do agente'));
    await foto('escrito', (imagem) => {
      assert.ok(tinta(imagem, escrito) > 30, 'o titulo que o assistente escreveu');
    });

    await s.clicar(await s.achar('.cvl-desfazer button', 'Restore the previous snapshot'));
    await s.ate('o banco do aparelho como antes', () =>
      noAparelhoAgora(noAparelho, 'SELECT titulo, peso FROM notas WHERE id = 2;') === 'beta|2.0\n',
    );
    await aparece('notas.db is back to the previous snapshot');
    const desfeito = await s.retangulo(await gradeAte('beta'));
    await foto('desfeito', (imagem) => {
      assert.ok(tinta(imagem, desfeito) > 30, 'o titulo de antes');
      assert.ok(diferenca(tiradas.get('escrito'), imagem, escrito) > 50, 'o titulo mudou na tela');
    });
  });

  it('after an edit shows the whole row as the device holds it, with the app’s own change beside it', async () => {
    // The app commits a change to note 2's title on the device; the window still shows the old one.
    sqlite(noAparelho, "UPDATE notas SET titulo = 'do app' WHERE id = 2;");
    const peso = await s.executar(
      "const tr = [...document.querySelectorAll('.cvl-grid tbody tr')].find((l) => l.cells[1]?.textContent === '2');" +
        'return tr?.cells[3] ?? null;',
    );
    await s.duploClique(peso[ELEMENTO]);
    await s.achar('input[aria-label="Edit peso"]');
    await s.teclar('7', TECLA.enter);
    await s.ate('a nota 2 com o titulo do app e o peso novo no aparelho', () =>
      noAparelhoAgora(noAparelho, 'SELECT titulo, peso FROM notas WHERE id = 2;') === 'do app|7.0\n',
    );
    const titulo = await s.retangulo(await gradeAte('do app'));
    await s.ate('o peso novo na grade', () =>
      s.executar(
        "const tr = [...document.querySelectorAll('.cvl-grid tbody tr')].find((l) => l.cells[1]?.textContent === '2');" +
          "return tr?.cells[3]?.textContent === '7';",
      ),
    );
    await foto('linha-fresca', (imagem) => {
      assert.ok(tinta(imagem, titulo) > 30, 'o titulo que o app escreveu');
    });
  });

  it('shows an answer of 100 000 table rows in its own box while the window keeps answering', async () => {
    const linhas = Array.from({ length: 100_000 }, (_, i) => `| ${i + 1} | nota ${i + 1} |`);
    const resposta = ['Todas as notas:', '| id | titulo |', '|---|---|', ...linhas, 'Fim da lista.'].join('\n');
    writeFileSync(roteiro, `${JSON.stringify({ resultado: resposta, erro: false })}\n`);
    const caixa = await s.achar('textarea[aria-label="Question for the assistant"]');
    await s.escrever(caixa, 'Liste todas as notas');
    await s.escrever(caixa, TECLA.enter);
    await aparece('99,000 more rows are not shown');
    await aparece('Fim da lista.');
    const medida = await s.executar(
      "const g = [...document.querySelectorAll('.cvl-assistente .cvl-grid')].at(-1);" +
        "return { linhas: g.querySelectorAll('tbody tr:not(.cvl-grid__espaco)').length, altura: g.clientHeight };",
    );
    assert.ok(medida.linhas > 0 && medida.linhas < 200, `${medida.linhas} linhas desenhadas`);
    assert.ok(medida.altura <= 340, `a grade da resposta com ${medida.altura} px`);
    // The window still answers: the composer takes a new question.
    await s.escrever(caixa, 'e agora?');
    assert.equal(await s.executar('return arguments[0].value;', { [ELEMENTO]: caixa }), 'e agora?');
  });
});
