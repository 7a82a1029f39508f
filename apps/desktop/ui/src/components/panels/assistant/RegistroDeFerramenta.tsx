import { useTranslation } from 'react-i18next';
import { DataTable } from '../../grid/DataTable';
import { tabelaDoResumo } from './turnos';

const RESUMO_MAXIMO = 80;

function cortar(texto: string): string {
  return texto.length > RESUMO_MAXIMO ? `${texto.slice(0, RESUMO_MAXIMO - 1)}…` : texto;
}

// One tool call of the assistant: the tool, its database, whether it wrote, and what it gave back.
export function RegistroDeFerramenta({
  nome,
  banco,
  sql,
  escrita,
  resumo,
}: {
  nome: string;
  banco: string | null;
  sql: string | null;
  escrita: boolean;
  resumo: string;
}) {
  const { t } = useTranslation();
  const pagina = tabelaDoResumo(resumo);
  const arquivo = banco ? banco.slice(banco.lastIndexOf('/') + 1) : '';
  const linha = (
    <span className="cvl-ferramenta__linha">
      <code className="cvl-ferramenta__nome">{nome}</code>
      {arquivo !== '' && (
        <span className="cvl-ferramenta__banco" title={banco ?? undefined}>
          {arquivo}
        </span>
      )}
      {escrita && <span className="cvl-ferramenta__escrita">{t('assistant.write')}</span>}
      {pagina ? (
        <span className="cvl-ferramenta__resumo">{t('sidebar.rows', { count: pagina.total })}</span>
      ) : (
        resumo !== '' && (
          <span className="cvl-ferramenta__resumo" title={resumo}>
            {cortar(resumo)}
          </span>
        )
      )}
    </span>
  );
  const classe = `cvl-ferramenta${escrita ? ' cvl-ferramenta--escrita' : ''}`;
  if (sql === null && !pagina) return <div className={classe}>{linha}</div>;
  return (
    <details className={classe}>
      <summary>{linha}</summary>
      {sql !== null && <pre className="cvl-ferramenta__sql">{sql}</pre>}
      {pagina && (
        <div className="cvl-rolagem cvl-rolagem--300">
          <DataTable columns={pagina.columns} rows={pagina.rows} offset={0} t={t} />
        </div>
      )}
    </details>
  );
}
