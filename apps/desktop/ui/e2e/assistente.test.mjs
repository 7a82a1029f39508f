// The assistant rail and panel on the sample data in Debian's Chromium: a question with its tool calls and
// an answer holding prose that looks like markup, a table and a chart of two series; the column's resizer
// and its stored width; the install and connect states.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { abrirNavegador } from './navegador.mjs';
import { servirAPagina } from './servidor.mjs';

const url = servirAPagina();

// A fresh browser on the sample page; any page error, dialog or policy violation fails the test.
async function comPagina(corpo, opcoes = {}) {
  const navegador = await abrirNavegador(opcoes);
  const aba = navegador.contexto.pages()[0] ?? (await navegador.contexto.newPage());
  const falhas = [];
  aba.on('pageerror', (erro) => falhas.push(`pageerror: ${erro.message}`));
  aba.on('dialog', (dialogo) => {
    falhas.push(`dialog: ${dialogo.message()}`);
    void dialogo.dismiss();
  });
  await navegador.contexto.addInitScript(() => {
    window.__cvl_violacoes = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cvl_violacoes.push(e.violatedDirective));
  });
  try {
    await aba.goto(url());
    await corpo(aba);
    assert.deepEqual(await aba.evaluate(() => window.__cvl_violacoes), []);
    assert.deepEqual(falhas, []);
  } finally {
    await navegador.fechar();
  }
}

async function abrirAssistente(aba, nome) {
  await aba.getByRole('button', { name: `Open ${nome}` }).click();
  return aba.getByRole('region', { name: nome });
}

describe('assistant panel on the sample data', () => {
  it('asks, shows the tool calls and draws the answer as text, table and chart', async () => {
    await comPagina(async (aba) => {
      const painel = await abrirAssistente(aba, 'Claude Code');
      await painel.getByText('Connected as ana@exemplo.com').waitFor();
      const caixa = painel.getByRole('textbox', { name: 'Question for the assistant' });
      await caixa.fill('Por que a coluna promotor esta vazia?');
      await caixa.press('Enter');

      await painel.getByText('Por que a coluna promotor esta vazia?').waitFor();
      const prosa = painel.getByText('algo como <img src=x onerror=alert(1)>', { exact: false });
      await prosa.waitFor();
      assert.equal(await painel.locator('img, script').count(), 0);

      // The read call carries a page: its row count, and its rows inside the block.
      const leitura = painel.locator('details.cvl-ferramenta').filter({ hasText: 'consultar' });
      await leitura.getByText('1 row').waitFor();
      await leitura.locator('summary').click();
      assert.equal(await leitura.locator('td:not(.cvl-grid__numero)').first().textContent(), '2');
      const escrita = painel.locator('.cvl-ferramenta--escrita');
      assert.match(await escrita.textContent(), /escrever.*promotor\.db.*write/);

      assert.equal(await painel.getByRole('cell', { name: 'Loja Oeste' }).count(), 1);
      const grafico = painel.getByRole('img', { name: 'Visitas por loja' });
      assert.equal(await grafico.locator('rect').count(), 6);
      assert.deepEqual(await painel.locator('.cvl-grafico__legenda li').allTextContents(), ['Visitas', 'Sem promotor']);
      // Series colours are the theme's: the first two chart colours of the light theme.
      const cores = await grafico
        .locator('rect')
        .evaluateAll((rs) => [...new Set(rs.map((r) => getComputedStyle(r).fill))]);
      assert.deepEqual(cores, ['rgb(42, 120, 214)', 'rgb(235, 104, 52)']);

      assert.equal(await painel.getByRole('button', { name: 'Restore the previous snapshot' }).count(), 1);
      assert.match(await painel.locator('.cvl-bloco-sql pre').textContent(), /^SELECT id, loja, promotor FROM visitas/);
      assert.equal(await painel.getByRole('status', { name: 'Thinking…' }).count(), 0);
    });
  });

  it('takes the dark theme colours in the dark theme', async () => {
    await comPagina(async (aba) => {
      await aba.getByRole('button', { name: 'Switch to dark mode' }).click();
      const painel = await abrirAssistente(aba, 'Claude Code');
      const caixa = painel.getByRole('textbox', { name: 'Question for the assistant' });
      await caixa.fill('grafico');
      await painel.getByRole('button', { name: 'Ask' }).click();
      const barra = painel.getByRole('img', { name: 'Visitas por loja' }).locator('rect').first();
      await barra.waitFor();
      assert.equal(await barra.evaluate((r) => getComputedStyle(r).fill), 'rgb(57, 135, 229)');
    });
  });

  it('resizes the column from its left edge and keeps the width for the next start', async () => {
    await comPagina(async (aba) => {
      // Wide enough for the widest column beside a main panel of 480 px.
      await aba.setViewportSize({ width: 1700, height: 900 });
      const painel = await abrirAssistente(aba, 'Claude Code');
      const alca = painel.getByRole('separator', { name: 'Resize the chat panel' });
      const largura = async () => Math.round((await painel.boundingBox()).width);
      assert.equal(await largura(), 360);
      await alca.focus();
      await aba.keyboard.press('ArrowLeft');
      await aba.keyboard.press('Shift+ArrowLeft');
      assert.equal(await alca.getAttribute('aria-valuenow'), '440');
      assert.equal(await largura(), 440);

      // A drag to the right narrows it, down to the minimum.
      const caixa = await alca.boundingBox();
      await aba.mouse.move(caixa.x + 6, caixa.y + 40);
      await aba.mouse.down();
      await aba.mouse.move(caixa.x + 6 + 400, caixa.y + 40, { steps: 4 });
      await aba.mouse.up();
      assert.equal(await alca.getAttribute('aria-valuenow'), '280');
      await aba.keyboard.press('End');
      assert.equal(await aba.evaluate(() => localStorage.getItem('cvl.largura.chat')), '720');

      await aba.reload();
      const outra = await abrirAssistente(aba, 'Claude Code');
      assert.equal(await outra.getByRole('separator').getAttribute('aria-valuenow'), '720');
      await outra.getByRole('separator').dblclick();
      assert.equal(Math.round((await outra.boundingBox()).width), 360);
    });
  });

  it('shows install steps for a missing assistant and connects one without an account', async () => {
    await comPagina(async (aba) => {
      const trilho = aba.getByRole('navigation', { name: 'Assistants' });
      assert.match(await trilho.getByRole('button', { name: 'Open Codex' }).getAttribute('class'), /ausente/);
      const codex = await abrirAssistente(aba, 'Codex');
      await codex.getByText('How to install Codex').waitFor();
      assert.deepEqual(await codex.locator('ol code').allTextContents(), [
        'npm install -g @openai/codex',
        'codex login',
      ]);
      await trilho.getByRole('button', { name: 'Open Codex' }).click();
      assert.equal(await aba.getByRole('region', { name: 'Codex' }).count(), 0);

      const gemini = await abrirAssistente(aba, 'Gemini');
      await gemini.getByRole('button', { name: 'Connect' }).click();
      await gemini.getByRole('textbox', { name: 'Question for the assistant' }).waitFor();
      await gemini.getByText('Connected as ana@exemplo.com').waitFor();
    });
  });
});
