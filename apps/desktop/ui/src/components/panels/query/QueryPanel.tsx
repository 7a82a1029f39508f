// A query tab: one SQL text bound to one database, run on demand, with the first page of its result.
import { useTranslation } from 'react-i18next';
import type { Cell, Column, Database } from '../../../repository/contrato';
import { eArquivoLocal } from '../../../repository/Repository';
import { PanelTabs, type AbasDoPainel } from '../../bars/PanelTabs';
import { AvisoDeErro } from '../../errors/AvisoDeErro';
import { Button } from '../../primitives/Button';
import { Select, type Opcao } from '../../primitives/Select';
import { DataTable } from '../../grid/DataTable';
import { FaixaEPorPagina } from '../table/FaixaEPorPagina';
import { Rodape } from '../table/Rodape';
import { SqlEditor } from './SqlEditor';

export interface QueryPanelProps extends AbasDoPainel {
  label: string;
  database: Database;
  databaseOptions: readonly Opcao[];
  selectedOption: string;
  onDatabaseChange: (value: string) => void;
  switching: boolean;
  sql: string;
  onSqlChange: (sql: string) => void;
  onRun: () => void;
  executed: boolean;
  // What ran was a write statement: its total is the number of rows it changed.
  write?: boolean;
  // The tab's run counter, 0 before its first run.
  execucao?: number;
  columns: readonly Column[];
  rows: readonly (readonly Cell[])[];
  total: number;
  elapsedMs: number;
  pageSize: number;
  onPageSizeChange: (size: number) => void;
  loading: boolean;
  error: unknown;
}

export function Resultado({
  error,
  loading,
  executed,
  columns,
  rows,
}: Pick<QueryPanelProps, 'error' | 'loading' | 'executed' | 'columns' | 'rows'>) {
  const { t } = useTranslation();
  if (error) return <AvisoDeErro erro={error} />;
  if (loading) return <p className="cvl-main__center cvl-muted">{t('query.running')}</p>;
  if (executed) return <DataTable columns={columns} rows={rows} offset={0} t={t} />;
  return <p className="cvl-main__center cvl-muted">{t('query.prompt')}</p>;
}

export function QueryPanel(props: QueryPanelProps) {
  const { t } = useTranslation();
  const alterou =
    props.executed && props.write === true && !props.loading && !props.error && props.columns.length === 0;
  return (
    <section className="cvl-card cvl-main cvl-painel" aria-label={props.label}>
      <PanelTabs {...props} canQuery />
      <div className="cvl-painel__barra">
        <Select
          size="sm"
          label={t('query.database')}
          value={props.selectedOption}
          options={props.databaseOptions}
          onChange={props.onDatabaseChange}
        />
        <Button variant="primary" loading={props.loading || props.switching} onClick={props.onRun}>
          {t('query.execute')}
        </Button>
        <span className="cvl-muted cvl-painel__dica">{t('query.runHint')}</span>
        {!eArquivoLocal(props.database.ref) && <span className="cvl-painel__aviso">{t('query.writeWarning')}</span>}
        <FaixaEPorPagina
          offset={0}
          pageSize={props.pageSize}
          total={props.total}
          changed={alterou}
          onPageSizeChange={props.onPageSizeChange}
        />
      </div>
      <SqlEditor
        value={props.sql}
        onChange={props.onSqlChange}
        onRun={props.onRun}
        tables={props.database.tables}
        label={t('query.editor')}
        placeholder={t('query.placeholder')}
        suggestionsLabel={t('query.suggestions')}
        execucao={props.execucao}
      />
      <div className="cvl-painel__corpo">
        <Resultado
          error={props.error}
          loading={props.loading}
          executed={props.executed}
          columns={props.columns}
          rows={props.rows}
        />
      </div>
      <Rodape
        texto={`${props.database.name} · ${alterou ? t('query.changed', { count: props.total }) : t('sidebar.rows', { count: props.total })}`}
        elapsedMs={props.elapsedMs}
      />
    </section>
  );
}
