// The SQL text area of a query tab, with a list of table and column names that match the word
// at the cursor.
import { useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Table } from '../../../repository/contrato';
import { completar, sugerir, type Sugestao } from './sugestoes';

export function SqlEditor({
  value,
  onChange,
  onRun,
  tables,
  label,
  placeholder,
  suggestionsLabel,
  execucao = 0,
}: {
  // The run counter of the tab: a run closes the list, so it does not hang over the result.
  execucao?: number;
  value: string;
  onChange: (sql: string) => void;
  onRun: () => void;
  tables: readonly Table[];
  label: string;
  placeholder: string;
  suggestionsLabel: string;
}) {
  const [cursor, setCursor] = useState(0);
  const [destaque, setDestaque] = useState(0);
  const [dispensada, setDispensada] = useState(false);
  const [pendente, setPendente] = useState<number | null>(null);
  const [execucaoVista, setExecucaoVista] = useState(execucao);
  if (execucaoVista !== execucao) {
    setExecucaoVista(execucao);
    setDispensada(true);
  }
  const area = useRef<HTMLTextAreaElement>(null);
  const idDaLista = useId();

  const sugestoes = sugerir(tables, value, cursor);
  const aberta = !dispensada && sugestoes.length > 0;
  const realcada = Math.min(destaque, sugestoes.length - 1);

  // A completed name comes back as the value: then the caret goes right after it.
  useLayoutEffect(() => {
    if (pendente === null || area.current === null || area.current.value !== value) return;
    area.current.setSelectionRange(pendente, pendente);
    setCursor(pendente);
    setPendente(null);
  }, [pendente, value]);

  const aplicar = (sugestao: Sugestao) => {
    const completado = completar(value, cursor, sugestao);
    setPendente(completado.cursor);
    setDispensada(true);
    setDestaque(0);
    onChange(completado.text);
  };

  const teclar = (evento: KeyboardEvent<HTMLTextAreaElement>) => {
    if (evento.key === 'Enter' && (evento.ctrlKey || evento.metaKey)) {
      evento.preventDefault();
      setDispensada(true);
      onRun();
      return;
    }
    if (!aberta) return;
    if (evento.key === 'Tab') {
      evento.preventDefault();
      aplicar(sugestoes[realcada]!);
    } else if (evento.key === 'ArrowDown' || evento.key === 'ArrowUp') {
      evento.preventDefault();
      const passo = evento.key === 'ArrowDown' ? 1 : -1;
      setDestaque((realcada + passo + sugestoes.length) % sugestoes.length);
    } else if (evento.key === 'Escape') {
      evento.preventDefault();
      setDispensada(true);
    }
  };

  return (
    <div className="cvl-sql">
      <textarea
        ref={area}
        className="cvl-sql__texto"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={aberta}
        aria-controls={aberta ? idDaLista : undefined}
        aria-activedescendant={aberta ? `${idDaLista}-${realcada}` : undefined}
        onChange={(e) => {
          setDispensada(false);
          setDestaque(0);
          setCursor(e.target.selectionStart);
          onChange(e.target.value);
        }}
        onSelect={(e) => setCursor(e.currentTarget.selectionStart)}
        onKeyDown={teclar}
      />
      {aberta && (
        <ul className="cvl-sql__lista" id={idDaLista} role="listbox" aria-label={suggestionsLabel}>
          {sugestoes.map((sugestao, posicao) => (
            <li
              key={`${sugestao.kind}:${sugestao.kind === 'column' ? sugestao.table : ''}:${sugestao.name}`}
              id={`${idDaLista}-${posicao}`}
              role="option"
              aria-selected={posicao === realcada}
              className={posicao === realcada ? 'is-active' : undefined}
              onMouseDown={(e) => {
                e.preventDefault();
                aplicar(sugestao);
              }}
            >
              <span>{sugestao.name}</span>
              {sugestao.kind === 'column' && <small>{sugestao.table}</small>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
