import { describe, expect, it } from 'vitest';
import { RESPOSTA_DA_CONVERSA } from '../../../repository/amostra';
import { celulas, lerGrafico, limitarResposta, partirResposta, type ParteDaResposta } from './resposta';

const serie = (nome: string, valores: unknown[]) => ({ nome, valores });

describe('partirResposta', () => {
  it.each<[string, string, ParteDaResposta[]]>([
    ['plain prose', '  Duas linhas\nde texto  ', [{ tipo: 'texto', conteudo: 'Duas linhas\nde texto' }]],
    ['nothing but blanks', ' \n\t ', []],
    [
      'fences of sql, no language and python, all SQL blocks',
      'a\n```sql\nSELECT 1\n```\n```\nSELECT 2\n```\n```python\nprint(3)\n```',
      [
        { tipo: 'texto', conteudo: 'a' },
        { tipo: 'sql', conteudo: 'SELECT 1' },
        { tipo: 'sql', conteudo: 'SELECT 2' },
        { tipo: 'sql', conteudo: 'print(3)' },
      ],
    ],
    [
      'an unclosed fence, running to the end',
      'veja:\n```sql\nSELECT 1;\n\nmais texto',
      [
        { tipo: 'texto', conteudo: 'veja:' },
        { tipo: 'sql', conteudo: 'SELECT 1;\n\nmais texto' },
      ],
    ],
    [
      'text after a closing mark on its line',
      '```SQL\nSELECT 1```depois',
      [
        { tipo: 'sql', conteudo: 'SELECT 1' },
        { tipo: 'texto', conteudo: 'depois' },
      ],
    ],
    ['an empty fence', '```sql\n\n```', []],
    [
      'a chart block that breaks a rule, as its text',
      '```chart\n{"tipo":"barra","rotulos":[1],"series":[{"nome":"a","valores":[1]}]}\n```',
      [{ tipo: 'texto', conteudo: '{"tipo":"barra","rotulos":[1],"series":[{"nome":"a","valores":[1]}]}' }],
    ],
    [
      'prose that looks like markup, kept as text',
      'Antes <img src=x onerror="alert(1)"> depois',
      [{ tipo: 'texto', conteudo: 'Antes <img src=x onerror="alert(1)"> depois' }],
    ],
  ])('%s', (_nome, texto, partes) => {
    expect(partirResposta(texto)).toEqual(partes);
  });

  it('reads a valid chart block as a chart, with an upper-case language', () => {
    const partes = partirResposta(
      '```CHART\n' + JSON.stringify({ tipo: 'pizza', rotulos: ['a'], series: [serie('s', [1])] }) + '\n```',
    );
    expect(partes).toEqual([
      { tipo: 'grafico', spec: { tipo: 'pizza', titulo: '', rotulos: ['a'], series: [serie('s', [1])] } },
    ]);
  });
});

describe('pipe tables', () => {
  it('cuts a table out of the prose around it, padding short rows', () => {
    const texto = [
      'Resultado:',
      '| loja | total | obs |',
      '|:---|---:|---|',
      '| Centro | 3 |',
      '| Sul | 1 | a \\| b |',
      'fim',
    ].join('\n');
    expect(partirResposta(texto)).toEqual([
      { tipo: 'texto', conteudo: 'Resultado:' },
      {
        tipo: 'tabela',
        colunas: ['loja', 'total', 'obs'],
        linhas: [
          ['Centro', '3', ''],
          ['Sul', '1', 'a | b'],
        ],
      },
      { tipo: 'texto', conteudo: 'fim' },
    ]);
  });

  it('pads the header to the widest row', () => {
    expect(partirResposta('a | b\n--- | ---\n1 | 2 | 3')).toEqual([
      { tipo: 'tabela', colunas: ['a', 'b', ''], linhas: [['1', '2', '3']] },
    ]);
  });

  it.each([
    ['no delimiter row', 'a | b\n1 | 2'],
    ['a delimiter of two dashes', 'a | b\n-- | --\n1 | 2'],
    ['a delimiter with other text', 'a | b\n--- | x\n1 | 2'],
  ])('leaves text with %s as prose', (_nome, texto) => {
    expect(partirResposta(texto)).toEqual([{ tipo: 'texto', conteudo: texto }]);
  });

  it.each([
    ['| a | b |', ['a', 'b']],
    ['a|b', ['a', 'b']],
    ['  | x \\| y |  ', ['x | y']],
    ['||', ['']],
  ])('celulas(%j)', (linha, esperadas) => {
    expect(celulas(linha)).toEqual(esperadas);
  });
});

describe('lerGrafico', () => {
  const base = { tipo: 'barra', titulo: 'Vendas', rotulos: ['a', 'b', 'c'], series: [serie('s', [1, 2, 3])] };

  it.each<[string, unknown]>([
    ['not JSON', 'nada'],
    ['not an object', [1]],
    ['an unknown kind', { ...base, tipo: 'area' }],
    ['labels that are not a list', { ...base, rotulos: 'a' }],
    ['a label that is a number', { ...base, rotulos: ['a', 2] }],
    ['no series', { ...base, series: [] }],
    ['six series', { ...base, series: Array.from({ length: 6 }, (_, i) => serie(`s${i}`, [1])) }],
    ['a series without a name', { ...base, series: [{ valores: [1] }] }],
    ['a value that is a text', { ...base, series: [serie('s', [1, '2'])] }],
    ['a value that is null', { ...base, series: [serie('s', [null])] }],
    ['201 labels', { ...base, rotulos: Array.from({ length: 201 }, (_, i) => `r${i}`) }],
  ])('refuses %s', (_nome, corpo) => {
    expect(lerGrafico(typeof corpo === 'string' ? corpo : JSON.stringify(corpo))).toBeNull();
  });

  it('refuses values JSON cannot hold as finite numbers', () => {
    expect(lerGrafico('{"tipo":"linha","rotulos":["a"],"series":[{"nome":"s","valores":[1e999]}]}')).toBeNull();
  });

  it('pads short series with zeros and cuts long ones', () => {
    const spec = lerGrafico(JSON.stringify({ ...base, series: [serie('curta', [5]), serie('longa', [1, 2, 3, 4])] }));
    expect(spec?.series).toEqual([serie('curta', [5, 0, 0]), serie('longa', [1, 2, 3])]);
  });

  it('accepts 200 labels and reads a title that is not a text as empty', () => {
    const rotulos = Array.from({ length: 200 }, (_, i) => `r${i}`);
    const spec = lerGrafico(JSON.stringify({ ...base, titulo: 7, rotulos }));
    expect(spec?.titulo).toBe('');
    expect(spec?.rotulos).toHaveLength(200);
  });

  it('keeps only the keys it knows', () => {
    const spec = lerGrafico(JSON.stringify({ ...base, style: 'color:red', onclick: 'x', href: 'javascript:x' }));
    expect(Object.keys(spec!).sort()).toEqual(['rotulos', 'series', 'tipo', 'titulo']);
  });
});

describe('the sample answer', () => {
  it('holds prose that looks like markup, a table, a chart of two series, and ends in SQL', () => {
    const partes = partirResposta(RESPOSTA_DA_CONVERSA);
    expect(partes.map((p) => p.tipo)).toEqual(['texto', 'tabela', 'grafico', 'texto', 'sql']);
    expect(partes[0]).toMatchObject({ conteudo: expect.stringContaining('<img src=x onerror=alert(1)>') });
    expect(partes[2]).toMatchObject({ spec: { series: [expect.anything(), expect.anything()] } });
  });
});

describe('limitarResposta', () => {
  it('keeps the first rows of each table and the first characters of prose and code, counting the rest', () => {
    const partes: ParteDaResposta[] = [
      { tipo: 'texto', conteudo: 'abcdef' },
      { tipo: 'tabela', colunas: ['a'], linhas: [['1'], ['2'], ['3']] },
      { tipo: 'sql', conteudo: 'SELECT 1' },
      { tipo: 'texto', conteudo: 'fim' },
      { tipo: 'tabela', colunas: ['b'], linhas: [['x']] },
    ];
    const { partes: naTela, caracteresOmitidos } = limitarResposta(partes, 2, 10);
    expect(naTela).toEqual([
      { parte: partes[0], linhasOmitidas: 0 },
      { parte: { tipo: 'tabela', colunas: ['a'], linhas: [['1'], ['2']] }, linhasOmitidas: 1 },
      { parte: { tipo: 'texto', conteudo: 'fim' }, linhasOmitidas: 0 },
      { parte: partes[4], linhasOmitidas: 0 },
    ]);
    // The statement does not fit what is left: it is left out whole, never cut into another statement.
    expect(caracteresOmitidos).toBe(8);
  });

  it('cuts prose once the answer’s share of characters is spent', () => {
    const partes: ParteDaResposta[] = [
      { tipo: 'texto', conteudo: 'abcdef' },
      { tipo: 'texto', conteudo: 'ghijkl' },
      { tipo: 'sql', conteudo: 'SELECT 1' },
    ];
    const { partes: naTela, caracteresOmitidos } = limitarResposta(partes, 2, 10);
    expect(naTela.map((p) => p.parte)).toEqual([partes[0], { tipo: 'texto', conteudo: 'ghij…' }]);
    expect(caracteresOmitidos).toBe(2 + 8);
  });

  it('leaves an answer within its bounds as it is', () => {
    const partes = partirResposta(RESPOSTA_DA_CONVERSA);
    const { partes: naTela, caracteresOmitidos } = limitarResposta(partes);
    expect(naTela.map((p) => p.parte)).toEqual(partes);
    expect(caracteresOmitidos).toBe(0);
  });
});
