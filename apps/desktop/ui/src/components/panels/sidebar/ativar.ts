import type { KeyboardEvent } from 'react';

// A tree row acts on a click, on Enter and on Space.
export function aoAtivar(agir: () => void) {
  return {
    onClick: agir,
    onKeyDown: (evento: KeyboardEvent) => {
      if (evento.key === 'Enter' || evento.key === ' ') {
        evento.preventDefault();
        agir();
      }
    },
  };
}
