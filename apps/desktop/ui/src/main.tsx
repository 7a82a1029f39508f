import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/inter/latin-700.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-500.css';
import '@fontsource/jetbrains-mono/latin-600.css';
import './styles/tokens.css';
import './styles/app.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { relatar } from './erros/relato';
import { anteciparAparelhos } from './dados/consultas';
import { candidatosDoNavegador, initI18n } from './i18n';
import { createRepository } from './repository/createRepository';
import { aplicarTema, temaGuardado, temaInicial } from './theme/tema';

async function iniciar(): Promise<void> {
  aplicarTema(temaInicial(temaGuardado()));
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
  createRoot(raiz).render(
    <StrictMode>
      <App repository={repository} />
    </StrictMode>,
  );
}

iniciar().catch((erro: unknown) => console.error(erro));
