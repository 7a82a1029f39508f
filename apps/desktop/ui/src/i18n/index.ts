// Locale choice and start of the translation library. The locale is fixed for the page's life.
import i18next, { type i18n } from 'i18next';
import ICU from 'i18next-icu';
import IntlMessageFormat from 'intl-messageformat';
import { initReactI18next } from 'react-i18next';
import en from './locales/en';
import es419 from './locales/es-419';
import esES from './locales/es-ES';
import ptBR from './locales/pt-BR';
import ptPT from './locales/pt-PT';

export const LOCALES = ['en', 'pt-BR', 'pt-PT', 'es-ES', 'es-419'] as const;
export type Locale = (typeof LOCALES)[number];
export const FALLBACK: Locale = 'en';
export const CHAVE_DO_IDIOMA = 'cvl.locale';

export const TABELAS: Record<Locale, typeof en> = {
  en,
  'pt-BR': ptBR,
  'pt-PT': ptPT,
  'es-ES': esES,
  'es-419': es419,
};

export function normalize(tag: unknown): { lang: string; region: string } | null {
  if (typeof tag !== 'string') return null;
  const partes = tag
    .trim()
    .split(/[-_]/)
    .filter((parte) => parte !== '');
  const primeira = partes[0];
  if (primeira === undefined) return null;
  let region = '';
  for (const parte of partes.slice(1)) {
    if (parte.length === 1) break;
    if (/^([a-z]{2}|\d{3})$/i.test(parte)) {
      region = parte;
      break;
    }
  }
  return { lang: primeira.toLowerCase(), region: region.toUpperCase() };
}

export function resolveOne(tag: unknown): Locale | null {
  const normal = normalize(tag);
  if (!normal) return null;
  switch (normal.lang) {
    case 'en':
      return 'en';
    case 'pt':
      return normal.region === '' || normal.region === 'BR' ? 'pt-BR' : 'pt-PT';
    case 'es':
      return normal.region === '' || normal.region === 'ES' ? 'es-ES' : 'es-419';
    default:
      return null;
  }
}

export function detectLocale(candidates: ReadonlyArray<string | null | undefined>): Locale {
  for (const candidato of candidates) {
    const locale = resolveOne(candidato);
    if (locale) return locale;
  }
  return FALLBACK;
}

type Parse = (
  res: unknown,
  options: Record<string, unknown> | undefined,
  lng: string,
  ns: string,
  key: string,
  info: unknown,
) => unknown;

// A text without braces, apostrophes or number signs formats to itself in the ICU message format, so it
// skips the formatter: the window's first render shows some forty such texts, each of which would build a
// formatter of its own.
const SEM_SINTAXE_ICU = /^[^{}'#]*$/;

// An error text shown without the error's details must not show a raw "{message}": the
// formatter gives the unformatted pattern back when a value is missing.
function formatadorIcu() {
  const icu = new ICU() as InstanceType<typeof ICU> & { parse: Parse };
  const parse = icu.parse.bind(icu);
  icu.parse = (res, options, lng, ns, key, info) => {
    if (typeof res === 'string' && SEM_SINTAXE_ICU.test(res)) return res;
    return parse(res, key.startsWith('error.') ? { message: '', ...options } : options, lng, ns, key, info);
  };
  return icu;
}

// Each message's formatter, made on the message's first use, resolves its locale through Intl's
// supportedLocalesOf, which costs about as much as the rest of the formatter and gives the same answer for
// one locale every time. Resolved once per locale, the window's first render spends about half as long on
// its texts.
const resolverLocale = IntlMessageFormat.resolveLocale.bind(IntlMessageFormat);
const locaisResolvidos = new Map<string, Intl.Locale | undefined>();
IntlMessageFormat.resolveLocale = (locales: string | string[]) => {
  const chave = typeof locales === 'string' ? locales : locales.join('\u0000');
  if (!locaisResolvidos.has(chave)) locaisResolvidos.set(chave, resolverLocale(locales));
  return locaisResolvidos.get(chave);
};

export function candidatosDoNavegador(): Array<string | null> {
  let guardado: string | null;
  try {
    guardado = window.localStorage.getItem(CHAVE_DO_IDIOMA);
  } catch {
    guardado = null;
  }
  const navegador = typeof navigator !== 'undefined' ? (navigator.languages ?? [navigator.language]) : [];
  return [guardado, ...navegador];
}

export async function initI18n(
  { candidates }: { candidates: () => ReadonlyArray<string | null | undefined> },
  instancia: i18n = i18next,
): Promise<Locale> {
  const locale = detectLocale(candidates());
  const resources = Object.fromEntries(LOCALES.map((l) => [l, { translation: TABELAS[l] }]));
  await instancia
    .use(formatadorIcu())
    .use(initReactI18next)
    .init({
      resources,
      lng: locale,
      fallbackLng: FALLBACK,
      supportedLngs: [...LOCALES],
      interpolation: { escapeValue: false },
      returnNull: false,
    });
  return locale;
}
