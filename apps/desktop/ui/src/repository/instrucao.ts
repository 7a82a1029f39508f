// Whether a statement goes to the backend's read path: its first word, after the text is trimmed
// of Unicode white space, is SELECT, WITH, PRAGMA or EXPLAIN, with only ASCII letters folded to
// upper case. It must agree with the backend's rule, which decides where the statement runs.
const ESPACO = '\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const PRIMEIRA_PALAVRA = new RegExp(`^[${ESPACO}]*([^${ESPACO}]*)`);
const LEITURAS = new Set(['SELECT', 'WITH', 'PRAGMA', 'EXPLAIN']);

export function eLeitura(sql: string): boolean {
  const palavra = PRIMEIRA_PALAVRA.exec(sql)?.[1] ?? '';
  return LEITURAS.has(palavra.replace(/[a-z]/g, (letra) => letra.toUpperCase()));
}
