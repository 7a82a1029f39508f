// Big data and the truth after the user's own actions, in Debian's Chromium on the built page inside the
// fake shell: an answer of 100 000 table rows, a cell of 10 MB, a row that changed on the device before an
// edit, the tree's count after a reload, values the grid must not misdraw, and a click on Run while the
// query tab's table list still loads.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { abrirNavegador } from './navegador.mjs';
import { servirAPagina } from './servidor.mjs';
import { instalarShellFalso } from './shell-falso.mjs';

const url = servirAPagina();

async function comShell(opcoes, corpo) {
  const navegador = await abrirNavegador({ locale: 'en-US' });
  const aba = navegador.contexto.pages()[0] ?? (await navegador.contexto.newPage());
  const falhas = [];
  aba.on('pageerror', (erro) => falhas.push(`pageerror: ${erro.message}`));
  try {
    await navegador.contexto.addInitScript(instalarShellFalso, opcoes);
    await aba.goto(url());
    await corpo(aba);
    assert.deepEqual(falhas, []);
  } finally {
    await navegador.fechar();
  }
}

const TEXTO = (name) => ({ name, type: 'TEXT', primaryKey: false });
const linhasDesenhadas = (raiz) => raiz.locator('.cvl-grid tbody tr:not(.cvl-grid__espaco)').count();

async function perguntar(aba) {
  await aba.getByRole('button', { name: 'Open Falso' }).click();
  const painel = aba.getByRole('region', { name: 'Falso' });
  const caixa = painel.getByRole('textbox', { name: 'Question for the assistant' });
  await caixa.fill('mostre tudo');
  await caixa.press('Enter');
  return painel;
}

describe('big data in the window', () => {
  it('draws an answer of 100 000 table rows in its own scrolling box and keeps the page answering', () => {
    const linhas = Array.from({ length: 100_000 }, (_, i) => `| ${i} | linha ${i} |`);
    const resposta = ['Aqui:', '| n | texto |', '|---|---|', ...linhas, 'Fim da resposta.'].join('\n');
    return comShell({ resposta }, async (aba) => {
      const painel = await perguntar(aba);
      await painel.getByText('Fim da resposta.').waitFor();
      await painel.getByText('99,000 more rows are not shown').waitFor();
      const grade = painel.locator('.cvl-grid');
      const desenhadas = await linhasDesenhadas(painel);
      assert.ok(desenhadas > 0 && desenhadas < 200, `${desenhadas} rows laid out`);
      assert.ok((await grade.evaluate((g) => g.clientHeight)) <= 340);
      // The page answers: a script runs and the composer takes text while the answer is on screen.
      assert.equal(await aba.evaluate(() => 1 + 1), 2);
      await painel.getByRole('textbox', { name: 'Question for the assistant' }).fill('outra');
      await grade.evaluate((g) => (g.scrollTop = g.scrollHeight));
      await painel.getByRole('cell', { name: 'linha 999', exact: true }).waitFor();
      assert.ok((await linhasDesenhadas(painel)) < 200);
    });
  });

  it('draws a 10 MB cell cut, opens its editor only when the editor holds it whole', () =>
    comShell(
      {
        tabela: {
          colunas: [TEXTO('corpo')],
          linhas: [[{ repetir: 'x', vezes: 10_000_000 }], [{ repetir: 'y', vezes: 500_000 }]],
        },
      },
      async (aba) => {
        await aba.getByText('1–2 of 2').waitFor();
        const celulas = aba.locator('.cvl-grid tbody td:not(.cvl-grid__numero)');
        assert.equal((await celulas.nth(0).textContent()).length, 4001);
        await celulas.nth(0).dblclick();
        await aba
          .getByRole('alert')
          .getByText(/Too long to edit here \(10,000,000 characters\)/)
          .waitFor();
        assert.equal(await aba.getByRole('textbox', { name: 'Edit corpo' }).count(), 0);
        await aba.keyboard.press('Escape');
        await celulas.nth(1).dblclick();
        const campo = aba.getByRole('textbox', { name: 'Edit corpo' });
        assert.equal((await campo.inputValue()).length, 500_000);
        await aba.keyboard.press('Escape');
      },
    ));

  it('shows the row as the device holds it after an edit, and a refused edit with the page reloaded', () =>
    comShell(
      {
        tabela: {
          colunas: [TEXTO('corpo'), { name: 'estrelas', type: 'INTEGER', primaryKey: false }],
          linhas: [
            ['um', 1],
            ['dois', 2],
          ],
        },
      },
      async (aba) => {
        await aba.getByText('1–2 of 2').waitFor();
        // The app changed row 2's body on the device; the user edits row 2's stars.
        await aba.evaluate(() => window.__cvl_porFora((linhas) => (linhas[1][0] = 'dois do app')));
        await aba.getByRole('cell', { name: '2', exact: true }).last().dblclick();
        const campo = aba.getByRole('textbox', { name: 'Edit estrelas' });
        await campo.fill('5');
        await campo.press('Enter');
        await aba.getByRole('cell', { name: 'dois do app' }).waitFor();
        await aba.getByRole('cell', { name: '5', exact: true }).waitFor();

        // Changed again behind the window: the write is refused, shown, and the page shows the truth.
        await aba.evaluate(() => window.__cvl_porFora((linhas) => (linhas[0][0] = 'um do app')));
        await aba.getByRole('cell', { name: 'um', exact: true }).dblclick();
        await aba.getByRole('textbox', { name: 'Edit corpo' }).fill('meu');
        await aba.getByRole('textbox', { name: 'Edit corpo' }).press('Enter');
        await aba.getByRole('alert').waitFor();
        await aba.getByRole('cell', { name: 'um do app' }).waitFor();
        assert.equal(await aba.getByRole('cell', { name: 'meu' }).count(), 0);
        const escritas = await aba.evaluate(() =>
          window.__cvl_postadas.filter((p) => p.cmd === 'escrever_celula').map((p) => p.args.valorAnterior),
        );
        assert.deepEqual(escritas, [2, 'um']);
      },
    ));

  it('brings the tree’s row count up to date with the tab’s reload', () =>
    comShell({ tabela: { colunas: [TEXTO('a')], linhas: [['1'], ['2'], ['3'], ['4'], ['5']] } }, async (aba) => {
      await aba.getByText('1–5 of 5').waitFor();
      await aba
        .getByRole('treeitem', { name: /^propria/ })
        .getByText('5 rows')
        .waitFor();
      await aba.evaluate(() => window.__cvl_porFora((linhas) => linhas.push(['6'])));
      await aba.getByRole('button', { name: 'Reload' }).click();
      await aba.getByText('1–6 of 6').waitFor();
      await aba
        .getByRole('treeitem', { name: /^propria/ })
        .getByText('6 rows')
        .waitFor();
    }));

  // Debian's fonts here draw CJK at the width of a Latin letter; a tab is the character here that draws
  // wider than one column, as CJK does with a CJK font: the tooltip must follow the drawn width.
  it('keeps blanks inside text visible and gives a cut value of wide characters its tooltip', () => {
    const largo = 'a\tb\tc\td\te\tf\tg';
    return comShell({ tabela: { colunas: [TEXTO('valor')], linhas: [['  42 '], ['42'], [largo]] } }, async (aba) => {
      await aba.getByText('1–3 of 3').waitFor();
      const celulas = aba.locator('.cvl-grid tbody td:not(.cvl-grid__numero)');
      const larguras = await celulas.evaluateAll((tds) =>
        tds.map((td) => {
          const trecho = document.createRange();
          trecho.selectNodeContents(td);
          return trecho.getBoundingClientRect().width;
        }),
      );
      assert.ok(larguras[0] > larguras[1] * 2, `${larguras}`);
      assert.ok(larguras[2] > (await celulas.nth(2).evaluate((td) => td.clientWidth)), `${larguras}`);
      await celulas.nth(2).hover();
      assert.equal(await celulas.nth(2).getAttribute('title'), largo);
      await celulas.nth(1).hover();
      assert.equal(await celulas.nth(1).getAttribute('title'), null);
    });
  });

  it('runs a query tab opened from an answer at the first click on Run while its table list still loads', () =>
    comShell({ resposta: 'Veja:\n```sql\nSELECT 42\n```', segurarTabelas: true }, async (aba) => {
      const painel = await perguntar(aba);
      await painel.getByRole('button', { name: 'Open in a query tab' }).click();
      await aba.getByRole('button', { name: 'Run' }).click();
      await aba.getByRole('cell', { name: 'SELECT 42' }).waitFor();
      await aba.evaluate(() => window.__cvl_soltarTabelas());
      await aba.getByRole('cell', { name: 'SELECT 42' }).waitFor();
      await aba.getByRole('treeitem', { name: /^largas/ }).waitFor();
      assert.equal(await aba.getByRole('cell', { name: 'SELECT 42' }).count(), 1);
    }));

  it('draws negative bars below the axis', () => {
    const grafico = { tipo: 'barra', titulo: 'Saldo', rotulos: ['a', 'b'], series: [{ nome: 's', valores: [4, -2] }] };
    return comShell({ resposta: `\`\`\`chart\n${JSON.stringify(grafico)}\n\`\`\`` }, async (aba) => {
      const painel = await perguntar(aba);
      const figura = painel.getByRole('img', { name: 'Saldo' });
      await figura.locator('rect').first().waitFor();
      const eixo = Number(await figura.locator('.cvl-grafico__base').getAttribute('y1'));
      const barras = await figura
        .locator('rect')
        .evaluateAll((rs) => rs.map((r) => [Number(r.getAttribute('y')), Number(r.getAttribute('height'))]));
      assert.equal(barras[0][0] + barras[0][1], eixo);
      assert.equal(barras[1][0], eixo);
    });
  });
});
