import type { TFunction } from 'i18next';
import { CvlError } from '../../../erros/CvlError';
import type { Database } from '../../../repository/contrato';

// The small status text of a database node in the tree.
export function estadoDoBanco(
  t: TFunction,
  aberto: boolean,
  erro: unknown,
  dados: Database | undefined,
  filtradas: number | null,
): string {
  if (erro) return erro instanceof CvlError ? t(erro.i18nKey) : t('error.internal');
  if (dados) {
    return filtradas === null
      ? t('sidebar.tables', { count: dados.tables.length })
      : t('sidebar.tablesFiltered', { shown: filtradas, total: dados.tables.length });
  }
  return aberto ? t('sidebar.opening') : '';
}
