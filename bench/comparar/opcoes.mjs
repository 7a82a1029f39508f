// The command-line options that the benchmark programs (bench/comparar, bench/janela) share: --help, --adb,
// --linhas, --rodadas, --so, --pasta and --manter. `proprias(o, opcao, { valor, numero })` reads a program's
// own options and gives false for one it does not know.
import { resolve } from 'node:path';

export function lerOpcoes(argv, padrao, proprias) {
  const o = { ...padrao };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const valor = () => {
      if (i + 1 >= argv.length) throw new Error(`falta o valor de ${a}`);
      return argv[++i];
    };
    const numero = () => {
      const n = Number(valor());
      if (!Number.isInteger(n) || n < 1) throw new Error(`${a} pede um inteiro positivo`);
      return n;
    };
    if (a === '--help' || a === '-h') o.ajuda = true;
    else if (a === '--adb') o.adb = resolve(valor());
    else if (a === '--linhas') o.linhas = numero();
    else if (a === '--rodadas') o.rodadas = numero();
    else if (a === '--so') o.so = new Set(valor().split(',').filter(Boolean));
    else if (a === '--pasta') o.pasta = resolve(valor());
    else if (a === '--manter') o.manter = true;
    else if (!proprias(o, a, { valor, numero })) throw new Error(`opcao desconhecida: ${a}`);
  }
  return o;
}
