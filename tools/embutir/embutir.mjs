#!/usr/bin/env node
// Turns the front end's build folder into a C++ source that the program carries: every file Brotli-compressed
// under "/" + its path, and the content-security-policy hash of the page's one module script.
//
//   node embutir.mjs <dist folder> <output .cpp> <C++ function name>
//
// Nothing is written by hand: file names, sizes and the hash all come from the build. The page must load
// exactly one module script by path and hold no inline script (the window's policy would refuse it); a
// classic script by path (run while the head is parsed, before anything is drawn) is allowed beside it.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

function falhar(texto) {
  console.error(`embutir: ${texto}`);
  process.exit(1);
}

const [, , pasta, saida, funcao] = process.argv;
if (!pasta || !saida || !funcao || !/^([A-Za-z_][A-Za-z0-9_]*::)*[A-Za-z_][A-Za-z0-9_]*$/.test(funcao)) {
  falhar('uso: embutir.mjs <pasta dist> <saida.cpp> <espaco::nome da funcao>');
}
const separacao = funcao.lastIndexOf('::');
const espaco = separacao < 0 ? '' : funcao.slice(0, separacao);
const nome = separacao < 0 ? funcao : funcao.slice(separacao + 2);

function arquivos(raiz) {
  const achados = [];
  const visitar = (atual) => {
    for (const nome of readdirSync(atual).sort()) {
      const caminho = join(atual, nome);
      if (statSync(caminho).isDirectory()) visitar(caminho);
      else achados.push(caminho);
    }
  };
  visitar(raiz);
  return achados;
}

const entradas = arquivos(pasta).map((caminho) => ({
  chave: '/' + relative(pasta, caminho).split(sep).join('/'),
  bytes: readFileSync(caminho),
}));
const indice = entradas.find((e) => e.chave === '/index.html');
if (!indice) falhar(`${pasta} nao tem index.html`);

// The page's scripts: exactly one module script by path, classic scripts by path, and no inline script.
const html = indice.bytes.toString('utf8');
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
const modulos = [];
for (const [, atributos, corpo] of scripts) {
  const src = /\bsrc\s*=\s*"([^"]*)"/i.exec(atributos)?.[1];
  if (src === undefined) {
    if (corpo.trim() !== '') falhar('index.html tem um script embutido, que a politica da janela recusa');
    continue;
  }
  const classico = !/\btype\s*=/i.test(atributos);
  if (!classico && !/\btype\s*=\s*"module"/i.test(atributos)) falhar(`o script ${src} nao e um modulo`);
  const chave = '/' + src.replace(/^\.?\//, '');
  if (!entradas.some((e) => e.chave === chave)) falhar(`o script ${src} nao esta em ${pasta}`);
  if (!classico) modulos.push(src);
}
if (modulos.length !== 1) falhar(`index.html deve carregar um script de modulo, carrega ${modulos.length}`);
const chaveDoScript = '/' + modulos[0].replace(/^\.?\//, '');
const script = entradas.find((e) => e.chave === chaveDoScript);
if (!script) falhar(`o script ${modulos[0]} nao esta em ${pasta}`);
const hash = `'sha256-${createHash('sha256').update(script.bytes).digest('base64')}'`;

const texto = (valor) => JSON.stringify(valor); // a JSON string of ASCII keys is a valid C++ literal
for (const { chave } of entradas) {
  if (!/^[\x20-\x7e]+$/.test(chave) || /["\\?]/.test(chave)) falhar(`nome de arquivo nao suportado: ${chave}`);
}

const linhas = [
  '// Generated at build time from the front end\'s build folder by tools/embutir/embutir.mjs; do not edit.',
  '#include <array>',
  '#include <cstdint>',
  '#include <string_view>',
  '',
  '#include "cvl/shell/assets.hpp"',
  '',
  'namespace {',
  '',
];
entradas.forEach((entrada, i) => {
  const comprimido = brotliCompressSync(entrada.bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: entrada.bytes.length,
    },
  });
  entrada.comprimido = comprimido.length;
  linhas.push(`// ${entrada.chave}: ${entrada.bytes.length} bytes, ${comprimido.length} compressed`);
  linhas.push(`const std::uint8_t kArquivo${i}[] = {`);
  for (let inicio = 0; inicio < comprimido.length; inicio += 24) {
    linhas.push('    ' + [...comprimido.subarray(inicio, inicio + 24)].join(',') + ',');
  }
  linhas.push('};');
});
linhas.push('');
linhas.push(`const std::array<cvl::shell::AssetEmbutido, ${entradas.length}> kTabela = {{`);
entradas.forEach((entrada, i) => {
  linhas.push(`    {${texto(entrada.chave)}, {kArquivo${i}, sizeof kArquivo${i}}, ${entrada.bytes.length}},`);
});
linhas.push('}};');
linhas.push(`const std::array<std::string_view, 1> kHashes = {${texto(hash)}};`);
linhas.push('const std::array<cvl::shell::HashesDaPagina, 1> kPorPagina = {{{"/index.html", {}}}};');
linhas.push(`constexpr std::string_view kChaveDoScript = ${texto(chaveDoScript)};`);
linhas.push('');
linhas.push('}  // namespace');
linhas.push('');
if (espaco) linhas.push(`namespace ${espaco} {`, '');
linhas.push(`cvl::shell::AssetsEmbutidos ${nome}() {`);
linhas.push('  return {kTabela, kHashes, kPorPagina, kChaveDoScript};');
linhas.push('}');
if (espaco) linhas.push('', `}  // namespace ${espaco}`);
linhas.push('');

mkdirSync(dirname(saida), { recursive: true });
writeFileSync(saida + '.tmp', linhas.join('\n'));
renameSync(saida + '.tmp', saida);
const total = entradas.reduce((soma, e) => soma + e.comprimido, 0);
console.log(`embutir: ${entradas.length} arquivos, ${total} bytes comprimidos, script ${chaveDoScript}`);
