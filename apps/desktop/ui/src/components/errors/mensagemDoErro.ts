import type { TFunction } from 'i18next';
import { CvlError } from '../../erros/CvlError';

export interface MensagemDeErro {
  titulo: string;
  dica: string | null;
}

export function dicaDe(t: TFunction, erro: unknown): string | null {
  if (!(erro instanceof CvlError)) return null;
  if (erro.code === 'not_debuggable') return t('error.not_debuggable_hint');
  if (erro.code === 'unsupported_dialect' && erro.details.sugestao !== undefined) {
    return t('error.unsupported_dialect_hint', { sugestao: String(erro.details.sugestao) });
  }
  return null;
}

export function mensagemDoErro(t: TFunction, erro: unknown): MensagemDeErro {
  if (erro instanceof CvlError) {
    return { titulo: t(erro.i18nKey, { message: '', ...erro.details }), dica: dicaDe(t, erro) };
  }
  return { titulo: t('error.internal'), dica: erro instanceof Error ? erro.message : String(erro) };
}
