import { useRef, type KeyboardEvent } from 'react';
import type { Opcao } from './Select';
import { alvoDaSeta } from './setas';

export function SegmentedControl({
  options,
  value,
  onChange,
  label,
}: {
  options: readonly Opcao[];
  value: string;
  onChange: (value: string) => void;
  label: string;
}) {
  const botoes = useRef<Array<HTMLButtonElement | null>>([]);
  const aoTeclar = (evento: KeyboardEvent, posicao: number) => {
    const alvo = alvoDaSeta(evento.key, posicao, options.length);
    if (alvo === null) return;
    evento.preventDefault();
    onChange(options[alvo]!.value);
    botoes.current[alvo]?.focus();
  };
  return (
    <div className="cvl-segmented" role="radiogroup" aria-label={label}>
      {options.map((opcao, posicao) => {
        const marcada = opcao.value === value;
        return (
          <button
            key={opcao.value}
            ref={(elemento) => {
              botoes.current[posicao] = elemento;
            }}
            type="button"
            role="radio"
            aria-checked={marcada}
            tabIndex={marcada ? 0 : -1}
            className={`cvl-segmented__option${marcada ? ' is-checked' : ''}`}
            onClick={() => onChange(opcao.value)}
            onKeyDown={(e) => aoTeclar(e, posicao)}
          >
            {opcao.label}
          </button>
        );
      })}
    </div>
  );
}
