import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useDatabase } from '../../../hooks/useDatabase';
import { useRecarregarTabelasDoBanco } from '../../../hooks/useRecarregarTabelasDoBanco';
import type { BancoVarrido, Database } from '../../../repository/contrato';
import { chaveDoBanco } from '../../../repository/Repository';
import { Button } from '../../primitives/Button';
import { Chevron } from '../../primitives/Chevron';
import { IconeRecarregar } from '../../primitives/icones';
import { aoAtivar } from './ativar';
import { estadoDoBanco } from './estadoDoBanco';

// One database of the tree with its tables and their columns. The table list is loaded only
// while the node is open, and is shared through the query cache with every other user.
export function NoDeBanco({
  banco,
  aberto,
  onAlternar,
  agulha,
  escrito,
  selectedKey,
  onSelectTable,
}: {
  banco: BancoVarrido;
  aberto: boolean;
  onAlternar: (aberto: boolean) => void;
  agulha: string;
  escrito: string;
  selectedKey: string | null;
  onSelectTable: (database: Database, table: string) => void;
}) {
  const { t } = useTranslation();
  const consulta = useDatabase(banco.ref, aberto);
  const recarregarPaginas = useRecarregarTabelasDoBanco();
  const [colunasAbertas, setColunasAbertas] = useState<ReadonlySet<string>>(new Set());
  const chave = chaveDoBanco(banco.ref);
  const dados = consulta.data;
  const visiveis = dados ? dados.tables.filter((tabela) => tabela.name.toLowerCase().includes(agulha)) : [];
  const estado = estadoDoBanco(t, aberto, consulta.error, dados, agulha ? visiveis.length : null);
  const rotuloDeRecarga = t('sidebar.refreshDatabase', { name: banco.name });

  const alternarColunas = (tabela: string) =>
    setColunasAbertas((abertas) => {
      const novas = new Set(abertas);
      if (novas.has(tabela)) novas.delete(tabela);
      else novas.add(tabela);
      return novas;
    });

  return (
    <li role="none">
      <div className="cvl-tree__linha cvl-tree__linha--banco">
        <div
          role="treeitem"
          aria-level={2}
          aria-expanded={aberto}
          tabIndex={0}
          className="cvl-tree__item"
          title={banco.name}
          {...aoAtivar(() => onAlternar(aberto))}
        >
          <Chevron aberto={aberto} />
          <span className="cvl-tree__nome">{banco.name}</span>
          <small className="cvl-tree__estado">{estado}</small>
        </div>
        <Button
          variant="icon"
          iconOnly
          className="cvl-tree__recarregar"
          loading={consulta.isFetching && dados !== undefined}
          aria-label={rotuloDeRecarga}
          title={rotuloDeRecarga}
          onClick={() => {
            void consulta.refetch();
            void recarregarPaginas(banco.ref);
          }}
        >
          <IconeRecarregar width={12} height={12} />
        </Button>
      </div>
      {aberto && dados && (
        <ul role="group">
          {agulha && visiveis.length === 0 && (
            <li role="none" className="cvl-tree__vazio cvl-muted">
              {t('sidebar.noMatch', { needle: escrito })}
            </li>
          )}
          {visiveis.map((tabela) => {
            const selecionada = selectedKey === `${chave}/${tabela.name}`;
            const colunas = colunasAbertas.has(tabela.name);
            return (
              <li role="none" key={tabela.name}>
                <div
                  role="treeitem"
                  aria-level={3}
                  aria-expanded={colunas}
                  aria-selected={selecionada}
                  tabIndex={0}
                  className={`cvl-tree__item cvl-tree__item--tabela${selecionada ? ' is-selected' : ''}`}
                  title={tabela.name}
                  {...aoAtivar(() => {
                    onSelectTable(dados, tabela.name);
                    alternarColunas(tabela.name);
                  })}
                >
                  <Chevron aberto={colunas} />
                  <span className="cvl-tree__nome">{tabela.name}</span>
                  <small className="cvl-tree__estado">{t('sidebar.rows', { count: tabela.rowCount })}</small>
                </div>
                {colunas && (
                  <ul role="group">
                    {tabela.columns.map((coluna) => (
                      <li role="treeitem" aria-level={4} key={coluna.name} className="cvl-tree__coluna">
                        <span>{coluna.name}</span>
                        <span className="cvl-tree__tipo">{coluna.type}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
}
