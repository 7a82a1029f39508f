import { z } from 'zod';
import { CvlError, eCodigoConhecido } from './CvlError';

export function descreverFalhaDeContrato(erro: z.ZodError): string {
  return z.prettifyError(erro);
}

export function normalizarErro(valor: unknown): CvlError {
  if (valor instanceof CvlError) return valor;
  if (valor instanceof z.ZodError) {
    return new CvlError('contract_violation', { message: descreverFalhaDeContrato(valor) });
  }
  if (typeof valor === 'object' && valor !== null && 'code' in valor) {
    const registro = valor as { code: unknown; details?: unknown; origem?: unknown };
    const origem = typeof registro.origem === 'string' ? registro.origem : null;
    if (eCodigoConhecido(registro.code)) {
      const detalhes =
        typeof registro.details === 'object' && registro.details !== null
          ? (registro.details as Record<string, unknown>)
          : {};
      return new CvlError(registro.code, detalhes, origem);
    }
    return new CvlError('internal', { original: String(registro.code) }, origem);
  }
  const message = valor instanceof Error ? valor.message : String(valor);
  return new CvlError('internal', { message });
}

export function eDefeito(erro: unknown): boolean {
  if (typeof erro === 'object' && erro !== null && (erro as { name?: unknown }).name === 'AbortError') {
    return false;
  }
  if (erro instanceof CvlError) {
    return erro.code === 'internal' || erro.code === 'contract_violation' || erro.code === 'invalid_argument';
  }
  return true;
}
