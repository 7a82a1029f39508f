// Small inline glyphs, drawn with the current text colour.
import type { SVGProps } from 'react';

function Glifo({ children, ...props }: SVGProps<SVGSVGElement>) {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {children}
    </svg>
  );
}

export const IconeBanco = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <ellipse cx="12" cy="5" rx="8" ry="3" />
    <path d="M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5" />
    <path d="M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3" />
  </Glifo>
);

export const IconeSol = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <circle cx="12" cy="12" r="4" />
    <path d="M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" />
  </Glifo>
);

export const IconeLua = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z" />
  </Glifo>
);

export const IconeChevron = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M9 6l6 6-6 6" />
  </Glifo>
);

export const IconeChevronBaixo = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M6 9l6 6 6-6" />
  </Glifo>
);

export const IconeTabela = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="M3 10h18M9 10v10" />
  </Glifo>
);

export const IconeCodigo = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M8 7l-5 5 5 5M16 7l5 5-5 5" />
  </Glifo>
);

export const IconeMais = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M12 5v14M5 12h14" />
  </Glifo>
);

export const IconeFechar = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M6 6l12 12M18 6L6 18" />
  </Glifo>
);

export const IconeAlerta = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7.5v5.5M12 16.5v.01" />
  </Glifo>
);

export const IconeOrdem = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M8 9l4-4 4 4M8 15l4 4 4-4" />
  </Glifo>
);

export const IconeOrdemCrescente = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M12 19V5M7 10l5-5 5 5" />
  </Glifo>
);

export const IconeOrdemDecrescente = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M12 5v14M7 14l5 5 5-5" />
  </Glifo>
);

export const IconeRecarregar = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <path d="M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7" />
  </Glifo>
);

export const IconeLupa = (p: SVGProps<SVGSVGElement>) => (
  <Glifo {...p}>
    <circle cx="11" cy="11" r="6" />
    <path d="M20 20l-4.5-4.5" />
  </Glifo>
);
