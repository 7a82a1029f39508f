import { useId } from 'react';
import { IconeChevronBaixo } from './icones';

export interface Opcao {
  value: string;
  label: string;
}

export function Select({
  value,
  options,
  onChange,
  label,
  size = 'md',
  width,
}: {
  value: string;
  options: readonly Opcao[];
  onChange: (value: string) => void;
  label: string;
  size?: 'md' | 'sm';
  width?: number;
}) {
  const id = useId();
  return (
    <span
      className={`cvl-select cvl-select--${size}`}
      style={width === undefined ? undefined : { width, flex: 'none' }}
    >
      <select id={id} aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((opcao) => (
          <option key={opcao.value} value={opcao.value}>
            {opcao.label}
          </option>
        ))}
      </select>
      <IconeChevronBaixo className="cvl-select__chevron" width={14} height={14} />
    </span>
  );
}
