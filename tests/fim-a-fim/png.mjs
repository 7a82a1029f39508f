// Reads the window's screenshots (8-bit RGB or RGBA PNG, as WebKit writes them) so that the tests can check
// what a step put on screen: whether a region holds a colour, and how much two shots differ.
import { inflateSync } from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

export function lerPng(dados) {
  if (dados.readUInt32BE(0) !== 0x89504e47) throw new Error('nao e PNG');
  let largura = 0;
  let altura = 0;
  let canais = 0;
  const partes = [];
  for (let i = 8; i < dados.length; ) {
    const tamanho = dados.readUInt32BE(i);
    const tipo = dados.toString('latin1', i + 4, i + 8);
    const corpo = dados.subarray(i + 8, i + 8 + tamanho);
    if (tipo === 'IHDR') {
      largura = corpo.readUInt32BE(0);
      altura = corpo.readUInt32BE(4);
      const [profundidade, cor, , , entrelacado] = corpo.subarray(8, 13);
      if (profundidade !== 8 || entrelacado !== 0 || (cor !== 2 && cor !== 6)) {
        throw new Error(`PNG sem suporte: profundidade ${profundidade}, cor ${cor}, entrelacado ${entrelacado}`);
      }
      canais = cor === 6 ? 4 : 3;
    } else if (tipo === 'IDAT') {
      partes.push(corpo);
    }
    i += 12 + tamanho;
  }
  const bruto = inflateSync(Buffer.concat(partes));
  const linha = largura * canais;
  const pixels = Buffer.alloc(largura * altura * 4);
  let anterior = Buffer.alloc(linha);
  for (let y = 0; y < altura; y++) {
    const filtro = bruto[y * (linha + 1)];
    const atual = Buffer.from(bruto.subarray(y * (linha + 1) + 1, (y + 1) * (linha + 1)));
    for (let x = 0; x < linha; x++) {
      const a = x >= canais ? atual[x - canais] : 0;
      const b = anterior[x];
      const c = x >= canais ? anterior[x - canais] : 0;
      const soma = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filtro];
      atual[x] = (atual[x] + soma) & 0xff;
    }
    for (let x = 0; x < largura; x++) {
      for (let k = 0; k < 3; k++) pixels[(y * largura + x) * 4 + k] = atual[x * canais + k];
      pixels[(y * largura + x) * 4 + 3] = canais === 4 ? atual[x * canais + 3] : 255;
    }
    anterior = atual;
  }
  return { largura, altura, pixels };
}

function hex(cor) {
  return [1, 3, 5].map((i) => parseInt(cor.slice(i, i + 2), 16));
}

// Calls `cada` with the offset of every pixel of the region {x, y, width, height} (all of the image without one).
function dentro(imagem, regiao, cada) {
  const { x = 0, y = 0, width = imagem.largura, height = imagem.altura } = regiao ?? {};
  for (let j = Math.max(0, Math.floor(y)); j < Math.min(imagem.altura, y + height); j++) {
    for (let i = Math.max(0, Math.floor(x)); i < Math.min(imagem.largura, x + width); i++) cada((j * imagem.largura + i) * 4);
  }
}

// How many pixels of the region are within `tolerancia` of the colour "#rrggbb".
export function pixelsDaCor(imagem, cor, regiao, tolerancia = 12) {
  const [r, g, b] = hex(cor);
  const px = imagem.pixels;
  let conta = 0;
  dentro(imagem, regiao, (p) => {
    if (Math.abs(px[p] - r) <= tolerancia && Math.abs(px[p + 1] - g) <= tolerancia && Math.abs(px[p + 2] - b) <= tolerancia) {
      conta += 1;
    }
  });
  return conta;
}

// How many pixels of the region are dark enough to be text (muted text too) on the light theme's surfaces,
// whose lightest borders stay above the limit.
export function tinta(imagem, regiao, limite = 160) {
  const px = imagem.pixels;
  let conta = 0;
  dentro(imagem, regiao, (p) => {
    if (Math.max(px[p], px[p + 1], px[p + 2]) < limite) conta += 1;
  });
  return conta;
}

// How many of the region's pixels differ by more than `tolerancia` between two images of one size: a step
// that changed what the region shows changes the pixels of its text at least.
export function diferenca(a, b, regiao, tolerancia = 24) {
  if (a.largura !== b.largura || a.altura !== b.altura) throw new Error('imagens de tamanhos diferentes');
  let diferentes = 0;
  dentro(a, regiao, (p) => {
    for (let k = 0; k < 3; k++) {
      if (Math.abs(a.pixels[p + k] - b.pixels[p + k]) > tolerancia) {
        diferentes += 1;
        return;
      }
    }
  });
  return diferentes;
}

// The number of different colours in the image: a blank or half-drawn window has very few.
export function cores(imagem) {
  const vistas = new Set();
  for (let p = 0; p < imagem.pixels.length; p += 4) {
    vistas.add(imagem.pixels.readUInt32BE(p));
  }
  return vistas.size;
}
