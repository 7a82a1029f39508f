// The left column: application, database, table and column, with a filter over table names.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { AplicativoVarrido, Database } from '../../../repository/contrato';
import { chaveDoBanco, parteQueDistingue } from '../../../repository/Repository';
import { Button } from '../../primitives/Button';
import { Chevron } from '../../primitives/Chevron';
import { IconeRecarregar } from '../../primitives/icones';
import { SearchInput } from '../../primitives/SearchInput';
import { aoAtivar } from './ativar';
import { NoDeBanco } from './NoDeBanco';

export interface TabelaSelecionada {
  key: string;
  table: string;
}

export function Sidebar({
  apps,
  scanning,
  atualizando,
  selected,
  onSelectTable,
  onRefresh,
  groupLabel,
  emptyHint,
}: {
  apps: readonly AplicativoVarrido[];
  scanning: boolean;
  atualizando: boolean;
  selected: TabelaSelecionada | null;
  onSelectTable: (database: Database, table: string) => void;
  onRefresh?: () => void;
  groupLabel?: string | null;
  emptyHint?: string | null;
}) {
  const { t } = useTranslation();
  const [filtro, setFiltro] = useState('');
  // Open flags of application nodes (by packageId) and database nodes (by database key); they
  // outlive changes of the list, so a node that comes back keeps its state.
  const [abertos, setAbertos] = useState<ReadonlyMap<string, boolean>>(new Map());
  const escrito = filtro.trim();
  const agulha = escrito.toLowerCase();
  const totalDeBancos = apps.reduce((soma, app) => soma + app.databases.length, 0);
  const guardar = (chave: string, aberto: boolean) => setAbertos((atuais) => new Map(atuais).set(chave, aberto));

  let corpo;
  if (scanning) corpo = <p className="cvl-muted cvl-sidebar__aviso">{t('scan.running')}</p>;
  else if (apps.length === 0 && emptyHint) corpo = <p className="cvl-muted cvl-sidebar__aviso">{emptyHint}</p>;
  else {
    corpo = (
      <ul className="cvl-tree" role="tree" aria-label={t('sidebar.title')}>
        {apps.map((app, posicao) => {
          const aberto = abertos.get(app.packageId) ?? posicao === 0;
          const nome = groupLabel ?? parteQueDistingue(app.packageId);
          return (
            <li role="none" key={app.packageId}>
              <div
                role="treeitem"
                aria-level={1}
                aria-expanded={aberto}
                tabIndex={0}
                className="cvl-tree__item cvl-tree__item--app"
                title={groupLabel ?? app.packageId}
                {...aoAtivar(() => guardar(app.packageId, !aberto))}
              >
                <Chevron aberto={aberto} />
                <span className="cvl-tree__nome">{nome}</span>
                <small className="cvl-tree__estado">{t('sidebar.databases', { count: app.databases.length })}</small>
              </div>
              {aberto && (
                <ul role="group">
                  {app.databases.map((banco, indice) => {
                    const chave = chaveDoBanco(banco.ref);
                    return (
                      <NoDeBanco
                        key={chave}
                        banco={banco}
                        aberto={abertos.get(chave) ?? (posicao === 0 && indice === 0)}
                        onAlternar={(atual) => guardar(chave, !atual)}
                        agulha={agulha}
                        escrito={escrito}
                        selectedKey={selected?.key ?? null}
                        onSelectTable={onSelectTable}
                      />
                    );
                  })}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <nav className="cvl-card cvl-sidebar" aria-label={t('sidebar.title')}>
      <div className="cvl-sidebar__cabeca">
        <h2 className="cvl-label">{t('sidebar.title')}</h2>
        {onRefresh && (
          <Button
            variant="icon"
            iconOnly
            loading={atualizando}
            aria-label={t('sidebar.refresh')}
            title={t('sidebar.refresh')}
            onClick={onRefresh}
          >
            <IconeRecarregar width={14} height={14} />
          </Button>
        )}
      </div>
      <SearchInput value={filtro} onChange={setFiltro} placeholder={t('sidebar.filter')} label={t('sidebar.filter')} />
      <div className="cvl-sidebar__corpo">{corpo}</div>
      <footer className="cvl-sidebar__rodape">
        <span>
          {t('sidebar.apps', { count: apps.length })} · {t('sidebar.databases', { count: totalDeBancos })}
        </span>
        <span>{selected?.table ?? ''}</span>
      </footer>
    </nav>
  );
}
