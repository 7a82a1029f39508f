export type Tema = 'light' | 'dark';

export const CHAVE_DO_TEMA = 'cvl.theme';

export function eTema(valor: unknown): valor is Tema {
  return valor === 'light' || valor === 'dark';
}

export function temaInicial(guardado: string | null | undefined): Tema {
  return eTema(guardado) ? guardado : 'light';
}

export function proximoTema(tema: string): Tema {
  return tema === 'light' ? 'dark' : 'light';
}

export function aplicarTema(tema: Tema, documento: Document = document): void {
  documento.documentElement.setAttribute('data-theme', tema);
  try {
    window.localStorage.setItem(CHAVE_DO_TEMA, tema);
  } catch {
    // Storage disabled or full: the choice lasts for this page only.
  }
}

export function temaGuardado(): string | null {
  try {
    return window.localStorage.getItem(CHAVE_DO_TEMA);
  } catch {
    return null;
  }
}
