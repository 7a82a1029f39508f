// What the window tells right after an action, in Debian's Chromium: the rows after an assistant's write
// and its undo, the undo of one device's database, the database of an answer's SQL, the texts of a local
// file, the range while a bigger page loads, the room of the main panel, the sorted column, a cut cell,
// the suggestion list after a run and the numbers of the locale. The sample data plays the assistant and
// the undo; the stand-in shell plays two devices and a slow page.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { abrirNavegador } from './navegador.mjs';
import { servirAPagina } from './servidor.mjs';
import { instalarShellFalso } from './shell-falso.mjs';

const url = servirAPagina();

// A fresh browser on the page, with the stand-in shell when `shell` gives its options; any page error
// or dialog fails the test.
async function naJanela({ shell, viewport } = {}, corpo) {
  const navegador = await abrirNavegador();
  const aba = navegador.contexto.pages()[0] ?? (await navegador.contexto.newPage());
  const falhas = [];
  aba.on('pageerror', (erro) => falhas.push(`pageerror: ${erro.message}`));
  aba.on('dialog', (dialogo) => {
    falhas.push(`dialog: ${dialogo.message()}`);
    void dialogo.dismiss();
  });
  try {
    if (shell) await navegador.contexto.addInitScript(instalarShellFalso, shell);
    if (viewport) await aba.setViewportSize(viewport);
    await aba.goto(url());
    await corpo(aba);
    assert.deepEqual(falhas, []);
  } finally {
    await navegador.fechar();
  }
}

async function perguntar(aba, nome, pergunta) {
  await aba.getByRole('button', { name: `Open ${nome}` }).click();
  const painel = aba.getByRole('region', { name: nome });
  const caixa = painel.getByRole('textbox', { name: 'Question for the assistant' });
  await caixa.fill(pergunta);
  await caixa.press('Enter');
  return painel;
}

// The text of a grid cell by its row's position and the column's position after the row number.
function celula(aba, linha, coluna) {
  return aba.evaluate(
    ([l, c]) =>
      document.querySelectorAll('.cvl-main .cvl-grid tbody tr:not(.cvl-grid__espaco)')[l]?.cells[c + 1]?.textContent ??
      null,
    [linha, coluna],
  );
}

async function celulaAte(aba, linha, coluna, texto) {
  await aba.waitForFunction(
    ([l, c, t]) =>
      document.querySelectorAll('.cvl-main .cvl-grid tbody tr:not(.cvl-grid__espaco)')[l]?.cells[c + 1]?.textContent ===
      t,
    [linha, coluna, texto],
  );
}

describe('the window after an action', () => {
  it("shows the assistant's write and its undo in the open table without a reload, and confirms the undo", () =>
    naJanela({}, async (aba) => {
      await aba.getByText('1–19 of 19').waitFor();
      // Visit 7 has no promotor until the assistant fills it.
      await celulaAte(aba, 6, 2, 'NULL');
      const painel = await perguntar(aba, 'Claude Code', 'Por que a coluna promotor esta vazia?');
      await painel.locator('.cvl-bloco-sql').waitFor();
      await celulaAte(aba, 6, 2, 'Ana Souza');
      await painel.getByRole('button', { name: 'Restore the previous snapshot' }).click();
      await painel.getByRole('status').getByText('promotor.db is back to the previous snapshot').waitFor();
      await celulaAte(aba, 6, 2, 'NULL');
      assert.equal(await painel.getByRole('alert').count(), 0);
    }));

  it('offers the undo only on the device the assistant wrote to', () =>
    naJanela({ shell: { segundo: true } }, async (aba) => {
      await aba.getByText('1 database in /data/data').waitFor();
      const painel = await perguntar(aba, 'Falso', 'Corrige');
      await painel.getByText('Feito.').waitFor();
      const desfazer = painel.getByRole('button', { name: 'Restore the previous snapshot' });
      assert.equal(await desfazer.count(), 1);
      const aparelho = aba.getByRole('combobox', { name: 'Device' });
      await aparelho.selectOption('emulator-5556');
      await aba.getByTestId('estado').getByText('Google Pixel 7 · debugging enabled').waitFor();
      await aba.getByText('1 database in /data/data').waitFor();
      assert.equal(await desfazer.count(), 0);
      await aparelho.selectOption('emulator-5554');
      await desfazer.waitFor();
      await desfazer.click();
      await painel.getByText('app.db is back to the previous snapshot').waitFor();
      assert.equal(await painel.getByRole('alert').count(), 0);
    }));

  it("opens an answer's SQL on the database of the answer, not on the active tab's", () =>
    naJanela({}, async (aba) => {
      await aba.getByRole('tab', { name: /visitas/ }).waitFor();
      await aba.getByRole('button', { name: 'New query' }).click();
      const banco = aba.getByRole('combobox', { name: 'Database' });
      await banco.selectOption('com.exemplo.loja/databases/loja.db');
      await aba.getByText('loja.db · 0 rows').waitFor();
      const painel = await perguntar(aba, 'Claude Code', 'E a visita 7?');
      await painel.getByRole('button', { name: 'Open in a query tab' }).click();
      await aba.getByRole('tab', { name: /Query 2/, selected: true }).waitFor();
      assert.equal(await banco.inputValue(), 'br.com.campo.promotor/databases/promotor.db');
      assert.match(await aba.getByRole('combobox', { name: 'SQL query' }).inputValue(), /FROM visitas/);
      await aba.locator('.cvl-painel__barra').getByRole('button', { name: 'Run' }).click();
      await aba.getByText('promotor.db · 19 rows').waitFor();
      assert.equal(await aba.locator('.cvl-main').getByRole('alert').count(), 0);
    }));

  it('names a local file by its file name alone and gives it no device warning', () =>
    naJanela({}, async (aba) => {
      await aba.getByRole('radio', { name: '.db file' }).click();
      await aba.getByRole('button', { name: 'Open .db file' }).click();
      const tabela = aba.getByRole('tab', { name: /visitas/, selected: true });
      await tabela.waitFor();
      await aba.getByText('1–19 of 19').waitFor();
      assert.equal(await tabela.getAttribute('title'), 'visitas · exemplo.db');
      assert.equal(await aba.getByText('Close the app on the device before editing').count(), 0);
      await aba.getByRole('button', { name: 'New query' }).click();
      const consulta = aba.getByRole('tab', { name: /Query 1/, selected: true });
      await consulta.waitFor();
      assert.equal(await consulta.getAttribute('title'), 'Query 1 · exemplo.db');
      const opcoes = await aba.getByRole('combobox', { name: 'Database' }).locator('option').allTextContents();
      assert.deepEqual(opcoes, ['exemplo.db']);
      assert.equal(await aba.getByText('Close the app on the device before editing').count(), 0);
    }));

  it('counts the rows shown while a bigger page loads, and shows that it loads', () =>
    naJanela({ shell: { linhas: 5000, segurar: 500 } }, async (aba) => {
      await aba.getByText('1–50 of 5,000').waitFor();
      await aba.getByRole('combobox', { name: 'Rows per page' }).selectOption('500');
      const carregando = aba.locator('.cvl-main').getByRole('progressbar', { name: 'Loading…' });
      await carregando.waitFor();
      assert.equal(await aba.getByText('1–50 of 5,000').count(), 1);
      // The grid still holds the 50 rows it had.
      assert.equal(await aba.locator('.cvl-main .cvl-grid').evaluate((g) => g.scrollHeight < 60 * 40), true);
      await aba.evaluate(() => window.__cvl_soltar());
      await aba.getByText('1–500 of 5,000').waitFor();
      assert.equal(await carregando.count(), 0);
    }));

  it('keeps 480 px for the main panel beside the widest assistant column, and whole button labels at the smallest window', () =>
    naJanela({}, async (aba) => {
      await aba.getByRole('tab', { name: /visitas/ }).waitFor();
      await aba.getByRole('button', { name: 'Open Claude Code' }).click();
      const alca = aba.getByRole('separator', { name: 'Resize the chat panel' });
      await alca.focus();
      await aba.keyboard.press('End');
      const principal = aba.locator('.cvl-main');
      assert.ok((await principal.boundingBox()).width >= 480, `main panel ${(await principal.boundingBox()).width} px`);
      const maximo = Number(await alca.getAttribute('aria-valuemax'));
      assert.equal(Number(await alca.getAttribute('aria-valuenow')), maximo);
      assert.ok(maximo < 720 && maximo >= 280, `column maximum ${maximo}`);

      await aba.setViewportSize({ width: 1024, height: 640 });
      await aba.getByRole('button', { name: 'New query' }).click();
      const cortados = await aba.evaluate(() =>
        [...document.querySelectorAll('.cvl-painel__barra .cvl-button, .cvl-painel__barra .cvl-select')]
          .filter(
            (e) =>
              e.scrollWidth > e.clientWidth + 1 ||
              e.getBoundingClientRect().right > e.closest('.cvl-painel').getBoundingClientRect().right,
          )
          .map((e) => e.textContent),
      );
      assert.deepEqual(cortados, []);
      const executar = aba.locator('.cvl-painel__barra').getByRole('button', { name: 'Run' });
      assert.ok((await executar.boundingBox()).width >= 40);
    }));

  it('shows the direction on the sorted column only', () =>
    naJanela({}, async (aba) => {
      await aba.getByText('1–19 of 19').waitFor();
      const cabeca = aba.locator('.cvl-main thead');
      assert.equal(await cabeca.locator('[data-ordem]').count(), 0);
      await cabeca.getByRole('button', { name: /^loja/ }).click();
      await cabeca.locator('th[aria-sort="ascending"] [data-ordem="asc"]').waitFor();
      await cabeca.getByRole('button', { name: /^loja/ }).click();
      await cabeca.locator('th[aria-sort="descending"] [data-ordem="desc"]').waitFor();
      assert.equal(await cabeca.locator('[data-ordem]').count(), 1);
    }));

  it('gives a cut cell its whole value as tooltip', () =>
    naJanela({ shell: { linhas: 3 } }, async (aba) => {
      await aba.getByText('1–3 of 3').waitFor();
      const texto = await celula(aba, 0, 1);
      assert.ok(texto.length > 200);
      const td = aba.locator('.cvl-main .cvl-grid tbody tr').first().locator('td').nth(2);
      assert.ok(await td.evaluate((e) => e.scrollWidth > e.clientWidth), 'the value is cut');
      assert.equal(await td.getAttribute('title'), texto);
    }));

  it('closes the suggestion list when the statement runs', () =>
    naJanela({}, async (aba) => {
      await aba.getByRole('tab', { name: /visitas/ }).waitFor();
      await aba.getByRole('button', { name: 'New query' }).click();
      const editor = aba.getByRole('combobox', { name: 'SQL query' });
      await editor.click();
      await editor.pressSequentially('SELECT * FROM vis');
      const lista = aba.getByRole('listbox', { name: 'Suggestions' });
      await lista.waitFor();
      await editor.press('Control+Enter');
      await lista.waitFor({ state: 'detached' });
      await editor.press('Backspace');
      await lista.waitFor();
      await aba.locator('.cvl-painel__barra').getByRole('button', { name: 'Run' }).click();
      await lista.waitFor({ state: 'detached' });
    }));

  it('writes the counts of the tree and of the range as the locale does', () =>
    naJanela({ shell: { linhas: 1234 } }, async (aba) => {
      await aba.getByText('1–50 of 1,234').waitFor();
      await aba
        .getByRole('treeitem', { name: /^largas/ })
        .getByText('1,234 rows')
        .waitFor();
    }));
});
