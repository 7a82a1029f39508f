// An X server of the test's own (Debian's Xvfb). It picks a free display number itself and tells it through
// -displayfd, so tests that start X servers at the same time never race for a number.
import { spawn } from 'node:child_process';

export async function abrirTela({ largura = 1280, altura = 800 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${largura}x${altura}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  const fechar = () => {
    if (xvfb.exitCode === null && xvfb.signalCode === null) xvfb.kill('SIGTERM');
  };
  process.once('exit', fechar);
  const numero = await new Promise((resolve, reject) => {
    let lido = '';
    const limite = setTimeout(() => reject(new Error('Xvfb nao deu o numero do display em 60 s')), 60000);
    xvfb.once('error', reject);
    xvfb.once('exit', (codigo) => reject(new Error(`Xvfb saiu (${codigo}) antes de dar o numero do display`)));
    xvfb.stdio[3].on('data', (parte) => {
      lido += parte;
      if (lido.includes('\n')) {
        clearTimeout(limite);
        resolve(lido.trim());
      }
    });
  });
  return {
    display: `:${numero}`,
    fechar: () => {
      process.off('exit', fechar);
      fechar();
    },
  };
}
