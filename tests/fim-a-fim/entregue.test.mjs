// The program as users get it carries none of the hooks that let WebDriver drive the test build's window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

const GANCHOS = ['automation-started', 'is-controlled-by-automation', '--automation'];

describe('the automation hooks', () => {
  const entregue = readFileSync(process.env.CVL_PROGRAMA_ENTREGUE);
  const teste = readFileSync(process.env.CVL_PROGRAMA);
  for (const gancho of GANCHOS) {
    it(`"${gancho}" is only in the test build`, () => {
      assert.ok(teste.includes(gancho), 'the test build has it');
      assert.equal(entregue.includes(gancho), false, 'the shipped program must not have it');
    });
  }
});
