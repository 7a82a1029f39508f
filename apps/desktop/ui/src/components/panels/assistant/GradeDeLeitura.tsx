// A read-only grid for rows that an answer or a tool result carries. Every value is drawn as text.
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import type { Column } from '../../../repository/contrato';
import { eObjeto } from './json';

export function textoDoValor(t: TFunction, valor: unknown): string {
  if (valor === null || valor === undefined) return t('value.null');
  if (typeof valor === 'string') return valor;
  if (typeof valor === 'number' || typeof valor === 'boolean') return String(valor);
  if (eObjeto(valor) && typeof valor.blobBytes === 'number') return t('value.blob', { size: `${valor.blobBytes} B` });
  if (eObjeto(valor) && typeof valor.int64 === 'string') return valor.int64;
  return JSON.stringify(valor);
}

export function GradeDeLeitura({ columns, rows }: { columns: readonly Column[]; rows: readonly unknown[][] }) {
  const { t } = useTranslation();
  return (
    <table className="cvl-grade-leitura">
      <thead>
        <tr>
          {columns.map((c, i) => (
            <th key={i} scope="col">
              {c.name}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((linha, r) => (
          <tr key={r}>
            {columns.map((_c, i) => {
              const valor = linha[i];
              return (
                <td key={i} className={valor === null || valor === undefined ? 'cvl-grade-leitura__nulo' : undefined}>
                  {textoDoValor(t, valor)}
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
