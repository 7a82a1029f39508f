import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const tokens = readFileSync(resolve(__dirname, 'tokens.css'), 'utf8');

// The declarations of the first rule whose selector is `seletor`, in their order, each as written.
function declaracoes(seletor: string): string[] {
  const inicio = tokens.indexOf(`${seletor} {`);
  expect(inicio, seletor).toBeGreaterThanOrEqual(0);
  const corpo = tokens.slice(inicio + seletor.length + 2, tokens.indexOf('}', inicio));
  return corpo
    .split(';')
    .map((linha) => linha.trim())
    .filter((linha) => linha !== '');
}

describe('design tokens', () => {
  it('the dark palette is the same chosen on the root and by the system preference', () => {
    const escolhida = declaracoes(":root[data-theme='dark']");
    expect(escolhida.length).toBeGreaterThan(10);
    expect(declaracoes(":root:not([data-theme='light'])")).toEqual(escolhida);
  });
});
