// Data from the backend, a database or an assistant is always drawn as text: no code of the
// window may hand markup to the page.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const RAIZ = join(__dirname, '..');
const PROIBIDO = /dangerouslySetInnerHTML|\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write\b/;

function fontes(pasta: string): string[] {
  return readdirSync(pasta, { withFileTypes: true }).flatMap((entrada) => {
    const caminho = join(pasta, entrada.name);
    if (entrada.isDirectory()) return fontes(caminho);
    return /\.tsx?$/.test(entrada.name) && !/\.test\.tsx?$/.test(entrada.name) ? [caminho] : [];
  });
}

describe('rendering', () => {
  it('no source hands markup to the page', () => {
    const culpados = fontes(RAIZ).filter((arquivo) => PROIBIDO.test(readFileSync(arquivo, 'utf8')));
    expect(culpados).toEqual([]);
  });
});
