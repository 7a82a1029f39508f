// A small static server for the built page, bound to 127.0.0.1 on a free port.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { after, before } from 'node:test';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TIPOS = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The policy the desktop window serves the page with: one module script, no inline code,
// no eval, no data: URLs.
export const POLITICA =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'";

export async function servir(pasta) {
  const raiz = normalize(pasta);
  const servidor = createServer(async (pedido, resposta) => {
    const caminho = decodeURIComponent(new URL(pedido.url ?? '/', 'http://127.0.0.1').pathname);
    const alvo = normalize(join(raiz, caminho === '/' ? 'index.html' : caminho));
    if (alvo !== raiz && !alvo.startsWith(raiz + sep)) {
      resposta.writeHead(403).end();
      return;
    }
    try {
      const corpo = await readFile(alvo);
      resposta.writeHead(200, {
        'content-type': TIPOS[extname(alvo)] ?? 'application/octet-stream',
        'content-security-policy': POLITICA,
        'cache-control': 'no-store',
      });
      resposta.end(corpo);
    } catch {
      resposta.writeHead(404).end();
    }
  });
  await new Promise((resolve) => servidor.listen(0, '127.0.0.1', resolve));
  const { port } = servidor.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    fechar: () => new Promise((resolve) => servidor.close(resolve)),
  };
}

// The built page (CVL_UI_DIST, else ../dist), served for the tests of the calling file: started before
// them and closed after them. Gives a function that returns the page's URL.
export function servirAPagina() {
  const dist = resolve(process.env.CVL_UI_DIST ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'dist'));
  let site;
  before(async () => {
    site = await servir(dist);
  });
  after(async () => {
    await site?.fechar();
  });
  return () => site.url;
}
