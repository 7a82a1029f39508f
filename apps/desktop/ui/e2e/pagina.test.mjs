// The built sample-data page in Debian's Chromium, served with the window's content security policy.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { abrirNavegador } from './navegador.mjs';
import { servir } from './servidor.mjs';
import { instalarShellFalso } from './shell-falso.mjs';

const AQUI = dirname(fileURLToPath(import.meta.url));
const DIST = resolve(process.env.CVL_UI_DIST ?? join(AQUI, '..', 'dist'));
const DIST_CONTENCAO = resolve(process.env.CVL_UI_DIST_E2E ?? join(AQUI, '..', 'dist-e2e'));

let pagina;
let contencao;

before(async () => {
  await build({
    configFile: join(AQUI, '..', 'vite.config.ts'),
    root: join(AQUI, 'contencao'),
    logLevel: 'error',
    build: { outDir: DIST_CONTENCAO, emptyOutDir: true },
  });
  pagina = await servir(DIST);
  contencao = await servir(DIST_CONTENCAO);
});

after(async () => {
  await pagina?.fechar();
  await contencao?.fechar();
});

// Opens a fresh browser and page; collects page errors and console errors (policy violations among them).
async function abrir(opcoes = {}) {
  const navegador = await abrirNavegador(opcoes);
  const aba = navegador.contexto.pages()[0] ?? (await navegador.contexto.newPage());
  const falhas = [];
  aba.on('pageerror', (erro) => falhas.push(`pageerror: ${erro.message}`));
  aba.on('console', (mensagem) => {
    if (mensagem.type() === 'error' && !mensagem.text().startsWith('Failed to load resource')) {
      falhas.push(`console: ${mensagem.text()}`);
    }
  });
  return { navegador, aba, falhas };
}

// Every page must run under the policy without breaking it (an eval attempt, an inline script,
// a data: URL), even where the page catches the refusal itself.
async function comPagina(opcoes, corpo) {
  const sessao = await abrir(opcoes);
  await sessao.navegador.contexto.addInitScript(() => {
    window.__cvl_violacoes = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__cvl_violacoes.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  try {
    await corpo(sessao);
    assert.deepEqual(await sessao.aba.evaluate(() => window.__cvl_violacoes), []);
  } finally {
    await sessao.navegador.fechar();
  }
}

describe('built page', () => {
  it('holds one module script, no inline script and no data: URL', async () => {
    const html = await readFile(join(DIST, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    // Beside the module, only classic scripts by path (the theme's, run while the head is parsed).
    assert.equal(scripts.filter(([, atributos]) => /type="module"/.test(atributos)).length, 1);
    for (const [, atributos, corpo] of scripts) {
      assert.match(atributos, /src="[^"]+\.js"/);
      assert.doesNotMatch(atributos, /type="(?!module")/);
      assert.equal(corpo.trim(), '');
    }
    const assets = await readdir(join(DIST, 'assets'));
    assert.equal(assets.filter((nome) => nome.endsWith('.js')).length, 1);
    for (const nome of assets.filter((n) => n.endsWith('.css'))) {
      assert.doesNotMatch(await readFile(join(DIST, 'assets', nome), 'utf8'), /url\(\s*["']?data:/);
    }
  });
});

describe('sample-data page', () => {
  it('shows the top bar with the sample device, without policy violations or errors', () =>
    comPagina({ locale: 'en-US' }, async ({ aba, falhas }) => {
      await aba.goto(pagina.url);
      const estado = aba.getByTestId('estado');
      await estado.getByText('Samsung Galaxy S23 · debugging enabled').waitFor();
      assert.equal(await aba.getByRole('radio', { name: 'Device' }).getAttribute('aria-checked'), 'true');
      await aba.getByText('8 databases in /data/data').waitFor();
      assert.equal(await aba.evaluate(() => document.fonts.check('600 13px Inter')), true);
      if (process.env.CVL_E2E_SHOTS) {
        await mkdir(process.env.CVL_E2E_SHOTS, { recursive: true });
        await aba.screenshot({ path: join(process.env.CVL_E2E_SHOTS, 'pagina.png') });
      }
      assert.deepEqual(falhas, []);
    }));

  it('switches the source to file mode', () =>
    comPagina({ locale: 'en-US' }, async ({ aba, falhas }) => {
      await aba.goto(pagina.url);
      await aba.getByRole('radio', { name: '.db file' }).click();
      await aba.getByTestId('estado').getByText('No file open').waitFor();
      await aba.getByRole('button', { name: 'Open .db file' }).click();
      await aba.getByTestId('estado').getByText('exemplo.db').waitFor();
      assert.deepEqual(falhas, []);
    }));

  it('the theme toggle switches and persists across a reload', () =>
    comPagina({ locale: 'en-US', colorScheme: 'dark' }, async ({ aba, falhas }) => {
      await aba.goto(pagina.url);
      const raiz = aba.locator('html');
      assert.equal(await raiz.getAttribute('data-theme'), 'light');
      await aba.getByRole('button', { name: 'Switch to dark mode' }).click();
      assert.equal(await raiz.getAttribute('data-theme'), 'dark');
      assert.equal(await aba.evaluate(() => localStorage.getItem('cvl.theme')), 'dark');
      const fundo = await aba.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(fundo, 'rgb(25, 24, 23)');
      await aba.reload();
      await aba.getByRole('button', { name: 'Switch to light mode' }).waitFor();
      assert.equal(await raiz.getAttribute('data-theme'), 'dark');
      assert.deepEqual(falhas, []);
    }));

  const idiomas = [
    {
      nome: 'the stored preference wins',
      locale: 'pt-BR',
      guardado: 'es-MX',
      texto: 'Volver a escanear',
      lang: 'es-419',
    },
    { nome: 'the browser language is used', locale: 'pt-PT', guardado: null, texto: 'Reanalisar', lang: 'pt-PT' },
    {
      nome: 'an unsupported stored value is passed over',
      locale: 'es-ES',
      guardado: 'fr',
      texto: 'Volver a analizar',
      lang: 'es-ES',
    },
    { nome: 'English is the fallback', locale: 'de-DE', guardado: null, texto: 'Rescan', lang: 'en' },
  ];
  for (const { nome, locale, guardado, texto, lang } of idiomas) {
    it(`locale: ${nome}`, () =>
      comPagina({ locale }, async ({ navegador, aba, falhas }) => {
        if (guardado) {
          await navegador.contexto.addInitScript((valor) => localStorage.setItem('cvl.locale', valor), guardado);
        }
        await aba.goto(pagina.url);
        await aba.getByRole('button', { name: texto }).waitFor();
        // The document speaks the locale it shows.
        assert.equal(await aba.locator('html').getAttribute('lang'), lang);
        assert.deepEqual(falhas, []);
      }));
  }
});

describe('screens on the sample data', () => {
  it('opens the first table, sorts it, edits a cell and leaves another unchanged with Escape', () =>
    comPagina({ locale: 'en-US' }, async ({ aba, falhas }) => {
      await aba.goto(pagina.url);
      await aba.getByRole('tab', { name: /visitas/ }).waitFor();
      await aba.getByText('1–19 of 19').waitFor();
      const cabecalho = aba.getByRole('columnheader', { name: /^id/ });
      await cabecalho.getByRole('button').click();
      await aba.waitForFunction(() => document.querySelector('.cvl-grid tbody td:nth-child(2)')?.textContent === '1');
      await cabecalho.getByRole('button').click();
      await aba.waitForFunction(() => document.querySelector('.cvl-grid tbody td:nth-child(2)')?.textContent === '12');
      assert.equal(await cabecalho.getAttribute('aria-sort'), 'descending');
      const celula = aba.locator('.cvl-grid tbody tr').first().locator('td').nth(2);
      await celula.dblclick();
      const campo = aba.getByRole('textbox', { name: 'Edit loja' });
      await campo.fill('Loja Editada');
      await campo.press('Enter');
      await aba.getByRole('cell', { name: 'Loja Editada' }).waitFor();
      const outra = aba.locator('.cvl-grid tbody tr').nth(1).locator('td').nth(2);
      const antes = await outra.textContent();
      await outra.dblclick();
      await aba.getByRole('textbox', { name: 'Edit loja' }).press('x');
      await aba.getByRole('textbox', { name: 'Edit loja' }).press('Escape');
      assert.equal(await outra.textContent(), antes);
      if (process.env.CVL_E2E_SHOTS) await aba.screenshot({ path: join(process.env.CVL_E2E_SHOTS, 'tabela.png') });
      assert.deepEqual(falhas, []);
    }));

  it('filters the tree and opens a table from it', () =>
    comPagina({ locale: 'en-US' }, async ({ aba, falhas }) => {
      await aba.goto(pagina.url);
      await aba.getByRole('treeitem', { name: /^visitas/ }).waitFor();
      await aba.getByRole('searchbox', { name: 'Filter tables…' }).fill('ORD');
      await aba.getByText('No table matches “ORD”').waitFor();
      await aba.getByRole('searchbox', { name: 'Filter tables…' }).fill('lo');
      await aba.getByText('1 of 8').waitFor();
      await aba.getByRole('treeitem', { name: /^lojas/ }).click();
      await aba.getByRole('tab', { name: /lojas/, selected: true }).waitFor();
      await aba.getByText('1–12 of 12').waitFor();
      assert.deepEqual(falhas, []);
    }));

  it('writes SQL with a suggestion and runs it with Ctrl+Enter', () =>
    comPagina({ locale: 'en-US' }, async ({ aba, falhas }) => {
      await aba.goto(pagina.url);
      await aba.getByRole('tab', { name: /visitas/ }).waitFor();
      await aba.getByRole('button', { name: 'New query' }).click();
      const editor = aba.getByRole('combobox', { name: 'SQL query' });
      await editor.click();
      await editor.pressSequentially('SELECT * FROM vis');
      await aba.getByRole('option', { name: 'visitas' }).waitFor();
      await editor.press('Tab');
      assert.equal(await editor.inputValue(), 'SELECT * FROM visitas');
      await editor.press('Control+Enter');
      await aba.getByText('promotor.db · 19 rows').waitFor();
      await aba.getByRole('cell', { name: 'Loja Centro' }).first().waitFor();
      if (process.env.CVL_E2E_SHOTS) await aba.screenshot({ path: join(process.env.CVL_E2E_SHOTS, 'consulta.png') });
      assert.deepEqual(falhas, []);
    }));
});

describe('inside the shell', () => {
  it('calls the backend through the bridge and takes scan progress in order', () =>
    comPagina({ locale: 'en-US' }, async ({ navegador, aba, falhas }) => {
      await navegador.contexto.addInitScript(instalarShellFalso);
      await aba.goto(pagina.url);
      await aba.getByTestId('estado').getByText('Google Pixel 8 · debugging enabled').waitFor();
      await aba.getByText('1 database in /data/data').waitFor();
      await aba.getByText('Version 9.9.9 is available.').waitFor();
      const postadas = await aba.evaluate(() => window.__cvl_postadas);
      const varredura = postadas.find((p) => p.cmd === 'varrer_aparelho');
      assert.deepEqual(Object.keys(varredura.args.progresso), ['__cvl_canal']);
      assert.equal(new Set(postadas.map((p) => p.id)).size, postadas.length);
      const visiveis = postadas.filter((p) => p.cmd === 'atualizar_bancos_visiveis').at(-1);
      assert.equal(visiveis.args.bancos[0].path, 'databases/app.db');
      assert.deepEqual(falhas, []);
    }));
  it('keeps the top bar on one line at the smallest window size with a long device name', () =>
    comPagina({ locale: 'pt-BR' }, async ({ navegador, aba, falhas }) => {
      const model = 'sdk_gphone64_x86_64 Android SDK built for x86_64 emulator';
      await navegador.contexto.addInitScript(instalarShellFalso, { model });
      await aba.setViewportSize({ width: 1024, height: 640 });
      await aba.goto(pagina.url);
      await aba.getByTestId('estado').getByText(`Google ${model} · depuração ativa`).waitFor();
      const medidas = await aba.evaluate(() => {
        const linhasDe = (elemento) => {
          const trecho = document.createRange();
          trecho.selectNodeContents(elemento);
          return new Set([...trecho.getClientRects()].map((r) => Math.round(r.top))).size;
        };
        const barra = document.querySelector('.cvl-topbar');
        const textos = [...barra.querySelectorAll('.cvl-topbar__names > *, .cvl-segmented__option')];
        const estado = barra.querySelector('[data-testid="estado"] > span:last-child');
        const alternador = barra.querySelector('.cvl-theme-toggle');
        return {
          linhas: textos.map((e) => [e.textContent, linhasDe(e)]),
          estadoCortado: estado.scrollWidth > estado.clientWidth,
          reticencias: getComputedStyle(estado).textOverflow,
          estadoAntesDoAlternador: estado.getBoundingClientRect().right <= alternador.getBoundingClientRect().left,
          larguraDoAlternador: alternador.getBoundingClientRect().width,
        };
      });
      assert.deepEqual(
        medidas.linhas,
        medidas.linhas.map(([texto]) => [texto, 1]),
      );
      assert.equal(medidas.estadoCortado, true);
      assert.equal(medidas.reticencias, 'ellipsis');
      assert.equal(medidas.estadoAntesDoAlternador, true);
      assert.equal(medidas.larguraDoAlternador, 32);
      assert.deepEqual(falhas, []);
    }));
  it('keeps the device bar selects at their widths when a long package filter fills the bar', () =>
    comPagina({ locale: 'es-ES' }, async ({ navegador, aba, falhas }) => {
      const packageId = 'com.empresa.aplicativo.corporativo.de.vendas.externas.producao';
      await navegador.contexto.addInitScript(instalarShellFalso, { packageId });
      await aba.setViewportSize({ width: 1024, height: 640 });
      await aba.goto(pagina.url);
      await aba.getByRole('combobox', { name: 'Paquete' }).selectOption(packageId);
      await aba.getByText(`1 base de datos en /data/data/${packageId}`).waitFor();
      const larguras = await aba.evaluate(() =>
        [...document.querySelectorAll('.cvl-bar .cvl-select')].map((e) => e.getBoundingClientRect().width),
      );
      assert.deepEqual(larguras, [200, 262]);
      assert.deepEqual(falhas, []);
    }));
});

describe('a large page inside the shell', () => {
  // A window that puts every one of 500 wide rows into the page freezes for a second while it lays them
  // out: the grid holds the rows in view and a margin, and room for the others. (How fast the page of 500
  // is drawn is measured by the window benchmark, not here.)
  it('draws 500 rows of wide text without laying out all of them, and never as markup', () =>
    comPagina({ locale: 'en-US' }, async ({ navegador, aba, falhas }) => {
      await navegador.contexto.addInitScript(instalarShellFalso, { linhas: 5000 });
      await aba.goto(pagina.url);
      await aba.getByText('1–50 of 5,000').waitFor();
      await aba.getByRole('combobox', { name: 'Rows per page' }).selectOption('500');
      await aba.getByText('1–500 of 5,000').waitFor();
      await aba.waitForFunction(() => document.querySelector('.cvl-grid').scrollHeight >= 500 * 40);
      const linhasNaPagina = () => aba.locator('.cvl-grid tbody tr:not(.cvl-grid__espaco)').count();
      const noInicio = await linhasNaPagina();
      assert.ok(noInicio > 0 && noInicio < 100, `${noInicio} rows laid out`);
      assert.equal(await aba.locator('.cvl-grid img').count(), 0);
      assert.equal(await aba.evaluate(() => window.__cvl_html), undefined);
      await aba.locator('.cvl-grid').evaluate((grade) => (grade.scrollTop = grade.scrollHeight));
      await aba.getByRole('cell', { name: '<img src=x onerror="window.__cvl_html=1"> 499' }).waitFor();
      const noFim = await linhasNaPagina();
      assert.ok(noFim < 100, `${noFim} rows laid out at the end`);
      assert.deepEqual(falhas, []);
    }));
});

describe('error regions', () => {
  it('contain a failure, report it, keep the rest working and draw again on try again', () =>
    comPagina({ locale: 'en-US' }, async ({ aba }) => {
      await aba.goto(contencao.url);
      const regiao = aba.locator('[data-regiao="Sidebar"]');
      await regiao.getByText('This part of the screen failed').waitFor();
      await aba.getByTestId('principal').waitFor();
      await aba.getByRole('button', { name: 'Switch to dark mode' }).click();
      assert.equal(await aba.locator('html').getAttribute('data-theme'), 'dark');
      const relatos = await aba.evaluate(() => window.relatos);
      assert.equal(relatos.length, 1);
      assert.equal(relatos[0].fatal, true);
      assert.equal(relatos[0].motivo, 'Error: painel quebrado de proposito');
      assert.equal(relatos[0].camada, 'interface');
      assert.ok(relatos[0].pilha.length > 0);
      if (process.env.CVL_E2E_SHOTS) {
        await aba.screenshot({ path: join(process.env.CVL_E2E_SHOTS, 'contencao.png') });
      }
      await aba.getByTestId('consertar').click();
      await regiao.getByRole('button', { name: 'Try again' }).click();
      await aba.getByTestId('painel').waitFor();
    }));
});
