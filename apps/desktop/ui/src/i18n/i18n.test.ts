import i18next from 'i18next';
import { describe, expect, it } from 'vitest';
import { detectLocale, initI18n, LOCALES, normalize, resolveOne, TABELAS } from './index';
import { diferencas } from './locales/es-419';

function chavesDe(objeto: object, prefixo = ''): string[] {
  return Object.entries(objeto).flatMap(([chave, valor]) =>
    typeof valor === 'object' && valor !== null ? chavesDe(valor, `${prefixo}${chave}.`) : [`${prefixo}${chave}`],
  );
}

describe('locale choice', () => {
  it.each([
    ['en-GB', 'en'],
    ['en-US', 'en'],
    ['pt', 'pt-BR'],
    ['pt_br', 'pt-BR'],
    ['PT_BR', 'pt-BR'],
    ['pt-AO', 'pt-PT'],
    ['pt-PT', 'pt-PT'],
    ['pt-Latn-BR', 'pt-BR'],
    ['es', 'es-ES'],
    ['es-MX', 'es-419'],
    ['es-AR', 'es-419'],
    ['es-419', 'es-419'],
    ['es-ES', 'es-ES'],
    ['es-x-mx', 'es-ES'],
    ['zh-Hant-TW', null],
    ['', null],
    [null, null],
  ])('%s -> %s', (tag, esperado) => expect(resolveOne(tag)).toBe(esperado));

  it('normalises tags', () => {
    expect(normalize(' pt_br ')).toEqual({ lang: 'pt', region: 'BR' });
    expect(normalize('-')).toBeNull();
  });

  it.each([
    [['es', 'pt-BR', 'en'], 'es-ES'],
    [['fr', 'pt-PT'], 'pt-PT'],
    [[null, 'fr-FR', 'de-DE'], 'en'],
    [['zh-Hant-TW', 'es-MX'], 'es-419'],
  ])('%j -> %s', (candidatos, esperado) => expect(detectLocale(candidatos)).toBe(esperado));
});

describe('tables', () => {
  it('every locale holds the same keys, in the 15 groups', () => {
    const ingles = chavesDe(TABELAS.en).sort();
    expect(Object.keys(TABELAS.en)).toEqual([
      'app',
      'source',
      'device',
      'scan',
      'sidebar',
      'query',
      'value',
      'error',
      'empty',
      'theme',
      'table',
      'file',
      'assistant',
      'contencao',
      'update',
    ]);
    for (const locale of LOCALES) expect(chavesDe(TABELAS[locale]).sort()).toEqual(ingles);
  });

  it('formats plurals, fills error texts and falls back to English', async () => {
    const i18n = i18next.createInstance();
    const locale = await initI18n({ candidates: () => ['pt-PT'] }, i18n);
    expect(locale).toBe('pt-PT');
    expect(i18n.t('device.found', { count: 1, path: '/data/data' })).toBe('1 base de dados em /data/data');
    expect(i18n.t('sidebar.rows', { count: 3 })).toBe('3 linhas');
    expect(i18n.t('error.sql')).toBe('Erro de SQL: ');
    expect(i18n.t('error.sql', { message: '<b>x</b>' })).toBe('Erro de SQL: <b>x</b>');
    i18n.addResource('en', 'translation', 'so.en', 'Only English');
    expect(i18n.t('so.en')).toBe('Only English');
    await i18n.changeLanguage('en');
    expect(i18n.t('error.assistant_failed')).toBe('The assistant CLI exited with an error: ');
    expect(i18n.t('assistant.reach', { databases: 1, apps: 2 })).toBe('1 database · 2 apps');
  });
});

function textoDe(objeto: object, chave: string): unknown {
  return chave.split('.').reduce<unknown>((no, parte) => (no as Record<string, unknown>)[parte], objeto);
}

describe('a locale written as its differences from another', () => {
  it('shows every text of the full table it stands for', () => {
    const tabela = TABELAS['es-419'];
    expect(Object.fromEntries(chavesDe(tabela).map((chave) => [chave, textoDe(tabela, chave)]))).toMatchSnapshot();
  });

  it('names only the texts that differ from its base', () => {
    for (const chave of chavesDe(diferencas)) {
      expect(textoDe(diferencas, chave), chave).not.toBe(textoDe(TABELAS['es-ES'], chave));
    }
  });
});
