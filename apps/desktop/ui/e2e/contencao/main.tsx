// A page for the browser test of error regions: the real providers, top bar and regions, with one
// panel that fails to draw until it is told to stop.
import '../../src/styles/tokens.css';
import '../../src/styles/app.css';
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Regiao } from '../../src/components/errors/Regiao';
import { TopBar, type Fonte } from '../../src/components/bars/TopBar';
import { Raiz } from '../../src/App';
import { initI18n } from '../../src/i18n';
import { MockRepository } from '../../src/repository/MockRepository';

let quebrado = true;

function PainelQuebrado() {
  if (quebrado) throw new Error('painel quebrado de proposito');
  return <p data-testid="painel">painel desenhado</p>;
}

function Tela() {
  const [fonte, setFonte] = useState<Fonte>('device');
  return (
    <div className="cvl-workspace">
      <TopBar source={fonte} onSourceChange={setFonte} deviceLabel="Samsung Galaxy S23" />
      <button type="button" data-testid="consertar" onClick={() => (quebrado = false)}>
        fix
      </button>
      <div className="cvl-body">
        <Regiao nome="Sidebar">
          <PainelQuebrado />
        </Regiao>
        <Regiao nome="MainPanel">
          <main className="cvl-card cvl-main" data-testid="principal">
            ok
          </main>
        </Regiao>
      </div>
    </div>
  );
}

const repositorio = new MockRepository();
(window as unknown as { relatos: unknown[] }).relatos = repositorio.relatos;
await initI18n({ candidates: () => ['en'] });
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Raiz repository={repositorio}>
      <Tela />
    </Raiz>
  </StrictMode>,
);
