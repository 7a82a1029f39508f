import { useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { Select } from '../../primitives/Select';

export const TAMANHOS_DE_PAGINA = [25, 50, 100, 500] as const;
const OPCOES = TAMANHOS_DE_PAGINA.map((n) => ({ value: String(n), label: String(n) }));

// The range of rows shown and the rows-per-page select, at the right of a panel's toolbar. `shown`,
// when given, is the number of rows on screen: while a bigger page loads the old rows stay, and
// the range tells those.
export function FaixaEPorPagina({
  offset,
  pageSize,
  total,
  shown,
  changed = false,
  onPageSizeChange,
}: {
  offset: number;
  pageSize: number;
  total: number;
  shown?: number;
  // The result of a write statement: total counts the rows it changed, there are no rows to range over.
  changed?: boolean;
  onPageSizeChange: (size: number) => void;
}) {
  const { t, i18n } = useTranslation();
  const de = total === 0 ? 0 : offset + 1;
  const ate = Math.min(offset + Math.min(pageSize, shown ?? pageSize), total);
  // The numbers as the locale writes them, as the plural texts write their counts; one formatter per
  // locale, not one per page that arrives.
  const numero = useMemo(() => new Intl.NumberFormat(i18n.language), [i18n.language]);
  return (
    <span className="cvl-painel__faixa">
      <span>
        {changed
          ? t('query.changed', { count: total })
          : t('query.range', { from: numero.format(de), to: numero.format(ate), total: numero.format(total) })}
      </span>
      <Select
        size="sm"
        // Its own width, so a toolbar narrowed by the assistant column cannot cut "500" down to "50".
        width={76}
        label={t('query.perPage')}
        value={String(pageSize)}
        options={OPCOES}
        onChange={(valor) => onPageSizeChange(Number(valor))}
      />
    </span>
  );
}
