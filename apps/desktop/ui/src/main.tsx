import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/inter/latin-700.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-500.css';
import '@fontsource/jetbrains-mono/latin-600.css';
import './styles/tokens.css';
import './styles/app.css';
import { StrictMode, useLayoutEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { relatar } from './erros/relato';
import { anteciparAparelhos } from './dados/consultas';
import { segurarAteOPrimeiroQuadro, soltarDepoisDoQuadro } from './dados/primeiroQuadro';
import { candidatosDoNavegador, initI18n } from './i18n';
import { createRepository } from './repository/createRepository';
import { aplicarTema, temaGuardado, temaInicial } from './theme/tema';

// The faces the first screen is drawn in. Loaded before it renders, they are ready at its first layout,
// which then neither lays its text out in a fallback family first (each weight of it looked up through the
// system's font matching) nor again when each face arrives.
const FACES_DO_INICIO = [
  '400 1em Inter',
  '500 1em Inter',
  '600 1em Inter',
  '700 1em Inter',
  '400 1em "JetBrains Mono"',
];

// How long the first render waits for them at most: a face still loading then arrives as it would without
// the wait.
const ESPERA_DAS_FACES_MS = 1000;

function carregarFaces(): Promise<unknown> {
  if (typeof document.fonts?.load !== 'function') return Promise.resolve();
  // A face that does not load leaves its text in the fallback family, as it would without this.
  const carregadas = Promise.all(FACES_DO_INICIO.map((face) => document.fonts.load(face).catch(() => [])));
  return Promise.race([carregadas, new Promise((pronto) => setTimeout(pronto, ESPERA_DAS_FACES_MS))]);
}

// Lets the backend calls held for the first frame go once the first screen is committed and painted.
function PrimeiroQuadro({ soltar, children }: { soltar: () => void; children: ReactNode }) {
  useLayoutEffect(() => soltarDepoisDoQuadro(soltar), [soltar]);
  return children;
}

async function iniciar(): Promise<void> {
  aplicarTema(temaInicial(temaGuardado()));
  const faces = carregarFaces();
  const raiz = document.getElementById('root');
  if (!raiz) throw new Error('elemento #root ausente no index.html');
  // The repository comes before the translations, so that the first device list is on its way while
  // the page starts and renders.
  const repository = createRepository();
  anteciparAparelhos(repository);
  // The page is written as pt-BR; it speaks the locale it shows (for hyphens, quotes and screen readers).
  document.documentElement.lang = await initI18n({ candidates: candidatosDoNavegador });
  window.addEventListener('error', (evento) => {
    relatar(repository, evento.error ?? evento.message, { classe: 'window', metodo: 'onerror' });
  });
  window.addEventListener('unhandledrejection', (evento) => {
    relatar(repository, evento.reason, { classe: 'window', metodo: 'unhandledrejection' });
  });
  await faces;
  const soltar = segurarAteOPrimeiroQuadro();
  createRoot(raiz).render(
    <StrictMode>
      <PrimeiroQuadro soltar={soltar}>
        <App repository={repository} />
      </PrimeiroQuadro>
    </StrictMode>,
  );
}

iniciar().catch((erro: unknown) => console.error(erro));
