import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Cell, ColumnType } from '../../repository/contrato';
import { aceita, valorConfirmado } from './celulas';

// The in-place editor of one cell. `onConfirmar` receives the value to write, or undefined when
// the text writes nothing (unchanged, or no value of the column's type).
export function CellEditor({
  tipo,
  inicial,
  rotulo,
  onConfirmar,
  onCancelar,
}: {
  tipo: ColumnType;
  inicial: string;
  rotulo: string;
  onConfirmar: (valor: Cell | undefined) => void;
  onCancelar: () => void;
}) {
  const [texto, setTexto] = useState(inicial);
  const campo = useRef<HTMLInputElement>(null);
  // Enter and Escape close the editor; the blur that follows must not confirm a second time.
  const fechado = useRef(false);

  useEffect(() => {
    campo.current?.focus();
    campo.current?.select();
  }, []);

  const confirmar = () => {
    if (fechado.current) return;
    fechado.current = true;
    onConfirmar(valorConfirmado(tipo, inicial, texto));
  };
  const teclar = (evento: KeyboardEvent<HTMLInputElement>) => {
    if (evento.key === 'Enter') {
      evento.preventDefault();
      confirmar();
    } else if (evento.key === 'Escape') {
      evento.preventDefault();
      fechado.current = true;
      onCancelar();
    }
  };
  return (
    <input
      ref={campo}
      className="cvl-cell-editor"
      aria-label={rotulo}
      value={texto}
      spellCheck={false}
      onChange={(e) => {
        if (aceita(tipo, e.target.value)) setTexto(e.target.value);
      }}
      onKeyDown={teclar}
      onBlur={confirmar}
    />
  );
}
