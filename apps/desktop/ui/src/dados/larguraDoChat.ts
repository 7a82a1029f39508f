// The stored width of the assistant column: its setting, its bounds, and how much of the body it may take.
export interface AjusteDeLargura {
  chave: string;
  padrao: number;
  minimo: number;
  maximo: number;
}

export const LARGURA_DO_CHAT: AjusteDeLargura = { chave: 'cvl.largura.chat', padrao: 360, minimo: 280, maximo: 720 };

export function limitar(ajuste: AjusteDeLargura, valor: number): number {
  return Math.min(ajuste.maximo, Math.max(ajuste.minimo, Math.round(valor)));
}

export function larguraInicial(ajuste: AjusteDeLargura, guardada: string | null): number {
  if (guardada === null || guardada.trim() === '') return ajuste.padrao;
  const numero = Number(guardada);
  return Number.isFinite(numero) ? limitar(ajuste, numero) : ajuste.padrao;
}

export function larguraGuardada(ajuste: AjusteDeLargura): string | null {
  try {
    return window.localStorage.getItem(ajuste.chave);
  } catch {
    return null;
  }
}

export function guardarLargura(ajuste: AjusteDeLargura, valor: number): void {
  try {
    window.localStorage.setItem(ajuste.chave, String(limitar(ajuste, valor)));
  } catch {
    // Storage disabled or full: the width stays unsaved.
  }
}

// The main panel keeps at least this many pixels beside the assistant column.
export const MINIMO_DO_PAINEL_PRINCIPAL = 480;

// The widest the column may be when `livre` pixels are shared by it and the main panel (null: not
// measured, no layout): the setting's maximum, less what the main panel keeps, never below the
// setting's minimum.
export function maximoQueCabe(ajuste: AjusteDeLargura, livre: number | null): number {
  if (livre === null) return ajuste.maximo;
  return Math.max(ajuste.minimo, Math.min(ajuste.maximo, Math.floor(livre - MINIMO_DO_PAINEL_PRINCIPAL)));
}
