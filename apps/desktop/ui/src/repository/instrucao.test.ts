import { describe, expect, it } from 'vitest';
import { eLeitura } from './instrucao';

// The same statements the backend's classification is tested with: the first word decides.
describe('read or write', () => {
  it.each([
    ['SELECT 1', true],
    ['  \n\tselect * from t', true],
    ['With x AS (SELECT 1) SELECT * FROM x', true],
    ['pragma table_info(t)', true],
    ['EXPLAIN QUERY PLAN SELECT 1', true],
    ['\u00a0\u3000SELECT 1', true],
    ['UPDATE t SET a = 1', false],
    ['DELETE FROM t', false],
    ['SELECT*FROM t', false],
    ['(SELECT 1)', false],
    ['-- comment\nSELECT 1', false],
    ['ｓｅｌｅｃｔ 1', false],
    ['ſelect 1', false],
    ['', false],
  ])('%j is a read: %s', (sql, leitura) => expect(eLeitura(sql)).toBe(leitura));
});
