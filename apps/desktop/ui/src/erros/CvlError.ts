// The window's one error value. Everything a screen can receive as a failure is a CvlError,
// or the AbortError of a cancelled call (which is never shown or reported).

export const CODIGOS = [
  'adb_missing',
  'device_unreachable',
  'not_debuggable',
  'permission_denied',
  'database_locked',
  'sql',
  'timeout',
  'corrupt',
  'database_not_found',
  'invalid_argument',
  'read_only',
  'assistant_failed',
  'unsupported_dialect',
  'update_failed',
  'contract_violation',
  'internal',
] as const;

export type CodigoDoErro = (typeof CODIGOS)[number];

export type Detalhes = Readonly<Record<string, unknown>>;

export class CvlError extends Error {
  readonly code: CodigoDoErro;
  readonly details: Detalhes;
  readonly origem: string | null;

  constructor(code: CodigoDoErro, details: Record<string, unknown> = {}, origem: string | null = null) {
    super(`cvl:${code}`);
    this.name = 'CvlError';
    this.code = code;
    this.details = Object.freeze({ ...details });
    this.origem = origem;
  }

  get i18nKey(): string {
    return `error.${this.code}`;
  }
}

export function eCodigoConhecido(valor: unknown): valor is CodigoDoErro {
  return typeof valor === 'string' && (CODIGOS as readonly string[]).includes(valor);
}

// Cancelled calls reject with a DOMException whose numeric `code` would otherwise look like
// a backend error record, so every handler must tell it apart by name first.
export function eAbortError(valor: unknown): boolean {
  return typeof valor === 'object' && valor !== null && (valor as { name?: unknown }).name === 'AbortError';
}

export const MENSAGEM_DE_CANCELAMENTO = 'A consulta foi cancelada';

export function abortError(): Error {
  if (typeof DOMException === 'function') {
    return new DOMException(MENSAGEM_DE_CANCELAMENTO, 'AbortError') as unknown as Error;
  }
  const erro = new Error(MENSAGEM_DE_CANCELAMENTO);
  erro.name = 'AbortError';
  return erro;
}
