// The table tab: its strip, toolbar, grid and footer. Only the first page is shown; the user
// changes the page size instead of paging.
import { useTranslation } from 'react-i18next';
import type { Cell, Column, EtapaDeVarredura, OrdemBruta } from '../../../repository/contrato';
import { PanelTabs, type AbasDoPainel } from '../../bars/PanelTabs';
import { AvisoDeErro } from '../../errors/AvisoDeErro';
import { Button } from '../../primitives/Button';
import { Checkbox } from '../../primitives/Checkbox';
import { IconeRecarregar } from '../../primitives/icones';
import { ProgressBar } from '../../primitives/ProgressBar';
import { DataTable } from '../../grid/DataTable';
import { FaixaEPorPagina } from './FaixaEPorPagina';
import { Rodape } from './Rodape';

export interface MainPanelProps extends AbasDoPainel {
  tableName: string | null;
  columns: readonly Column[];
  rows: readonly (readonly Cell[])[];
  rowIds: readonly number[];
  total: number;
  elapsedMs: number;
  offset: number;
  pageSize: number;
  onPageSizeChange: (size: number) => void;
  onEditCell?: (rowId: number, column: string, value: Cell, anterior: Cell) => void;
  // A cell write that failed: shown above the grid, which reloads the page meanwhile.
  editError?: unknown;
  live: boolean;
  onLiveChange: (live: boolean) => void;
  loading: boolean;
  scanning: boolean;
  progress: EtapaDeVarredura | null;
  error: unknown;
  sort: OrdemBruta | null;
  onSort: (column: string) => void;
  emptyHint: string | null;
  onReload: () => void;
  reloading: boolean;
  // Another page of the table (a bigger one, another sort) is loading while these rows stay.
  loadingPage?: boolean;
  // The database is a local file: no app on a device to close before editing.
  localFile?: boolean;
}

export function podeEditar(props: Pick<MainPanelProps, 'rowIds' | 'onEditCell'>): boolean {
  return props.rowIds.length > 0 && props.onEditCell !== undefined;
}

export function PanelBody(props: MainPanelProps) {
  const { t } = useTranslation();
  if (props.error) return <AvisoDeErro erro={props.error} />;
  if (props.scanning) {
    const pacote = props.progress?.kind === 'package' ? props.progress : null;
    return (
      <div className="cvl-main__center">
        <p>{t('scan.running')}</p>
        <ProgressBar label={t('scan.running')} value={pacote?.index ?? null} max={pacote?.total ?? null} />
        {pacote && (
          <small className="cvl-muted">{t('scan.progress', { index: pacote.index, total: pacote.total })}</small>
        )}
      </div>
    );
  }
  if (props.loading && props.rows.length === 0)
    return <p className="cvl-main__center cvl-muted">{t('query.loading')}</p>;
  if (props.activeTab !== null) {
    // The grid keeps its place in the tree whether or not another page loads, so it is not drawn anew.
    return (
      <>
        {props.editError != null && <AvisoDeErro erro={props.editError} />}
        {props.loadingPage && (
          <div className="cvl-painel__carregando" role="status">
            <ProgressBar label={t('query.loading')} value={null} max={null} />
            <small className="cvl-muted">{t('query.loading')}</small>
          </div>
        )}
        <DataTable
          columns={props.columns}
          rows={props.rows}
          offset={props.offset}
          t={t}
          sort={props.sort}
          onSort={props.onSort}
          rowIds={props.rowIds}
          onEditCell={props.onEditCell}
          chaveDasLarguras={props.activeTab ?? undefined}
        />
      </>
    );
  }
  return <p className="cvl-main__center cvl-muted">{props.emptyHint ?? t('empty.noTab')}</p>;
}

export function MainPanel(props: MainPanelProps) {
  const { t } = useTranslation();
  const titulo = props.tableName ?? t('empty.tables');
  return (
    <section className="cvl-card cvl-main cvl-painel" aria-label={titulo}>
      <PanelTabs {...props} />
      <div className="cvl-painel__barra">
        <Button
          variant="icon"
          iconOnly
          loading={props.reloading}
          aria-label={t('query.reload')}
          title={t('query.reload')}
          onClick={props.onReload}
        >
          <IconeRecarregar width={14} height={14} />
        </Button>
        <Checkbox checked={props.live} onChange={props.onLiveChange} label={t('query.live')} />
        {podeEditar(props) && !props.localFile && <span className="cvl-painel__aviso">{t('query.writeWarning')}</span>}
        <FaixaEPorPagina
          offset={props.offset}
          pageSize={props.pageSize}
          total={props.total}
          shown={props.rows.length}
          onPageSizeChange={props.onPageSizeChange}
        />
      </div>
      <div className="cvl-painel__corpo">
        <PanelBody {...props} />
      </div>
      <Rodape
        texto={`${props.tableName ?? ''} · ${t('sidebar.rows', { count: props.total })}${props.live ? ` · ${t('query.live')}` : ''}`}
        elapsedMs={props.elapsedMs}
      />
    </section>
  );
}
