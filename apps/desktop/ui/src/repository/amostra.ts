// Fixed sample data of the sample-data repository: one phone, four apps, eight databases.
import {
  databaseRule,
  deviceRule,
  situacaoDoAssistenteRule,
  type Cell,
  type ColumnType,
  type Database,
  type Device,
  type EventoDoAssistente,
  type SituacaoDoAssistente,
  type Table,
} from './contrato';
import { nomeDoArquivo } from './Repository';

export const APARELHO: Device = deviceRule.parse({
  id: 'R5CT1234XY',
  model: 'Galaxy S23',
  brand: 'Samsung',
  state: 'device',
  platform: 'android',
});

type Coluna = [nome: string, tipo: ColumnType, chave?: boolean];

function tabela(name: string, rowCount: number, colunas: Coluna[]): Table {
  return {
    name,
    rowCount,
    columns: colunas.map(([nome, type, chave]) => ({ name: nome, type, primaryKey: chave ?? false })),
  };
}

export function bancoDoAparelho(
  packageId: string,
  path: string,
  size: number,
  suffixes: string[],
  tables: Table[],
): Database {
  return databaseRule.parse({
    ref: {
      deviceId: APARELHO.id,
      packageId,
      path,
      sizeBytes: size,
      sidecars: suffixes.map((sufixo) => path + sufixo),
    },
    name: nomeDoArquivo(path),
    tables,
  });
}

const WAL = ['-wal', '-shm'];
const JOURNAL = ['-journal'];

export const TABELA_FIXA = tabela('visitas', 19, [
  ['id', 'INTEGER'],
  ['loja', 'TEXT'],
  ['promotor', 'TEXT'],
  ['inicio', 'DATETIME'],
  ['nota', 'REAL'],
]);

const LINHAS_LITERAIS: Cell[][] = [
  [1, 'Loja Centro', 'Ana Souza', '2025-03-03T09:12:00.000Z', 4.5],
  [2, 'Loja Norte', 'Bruno Lima', '2025-03-03T10:40:00.000Z', 3.75],
  [3, 'Loja Sul', 'Carla Dias', '2025-03-04T08:05:00.000Z', null],
  [4, 'Mercado Alvorada', 'Ana Souza', '2025-03-04T14:30:00.000Z', 5],
  [5, 'Loja Centro', 'Diego Ramos', '2025-03-05T11:00:00.000Z', 2.5],
  [6, 'Atacado Leste', 'Bruno Lima', '2025-03-05T16:20:00.000Z', 4],
  [7, 'Loja Oeste', null, '2025-03-06T09:45:00.000Z', 3.25],
  [8, 'Mercado Alvorada', 'Carla Dias', '2025-03-06T13:10:00.000Z', 4.75],
  [9, 'Loja Norte', 'Elisa Prado', '2025-03-07T08:55:00.000Z', 1.5],
  [10, 'Loja Sul', 'Diego Ramos', '2025-03-07T15:35:00.000Z', 3],
  [11, 'Atacado Leste', 'Elisa Prado', '2025-03-10T10:15:00.000Z', 4.25],
  [12, 'Loja Oeste', 'Ana Souza', '2025-03-10T17:05:00.000Z', 5],
];

export const LINHAS_FIXAS: Cell[][] = [...LINHAS_LITERAIS, ...LINHAS_LITERAIS.slice(0, 7)];

export const BANCOS: Database[] = [
  bancoDoAparelho('br.com.campo.promotor', 'databases/promotor.db', 774144, JOURNAL, [
    TABELA_FIXA,
    tabela('lojas', 12, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
      ['cidade', 'TEXT'],
      ['ativa', 'INTEGER'],
    ]),
    tabela('promotores', 5, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
      ['email', 'TEXT'],
    ]),
    tabela('formularios', 8, [
      ['id', 'INTEGER', true],
      ['titulo', 'TEXT'],
      ['criado_em', 'DATETIME'],
    ]),
    tabela('perguntas', 38, [
      ['id', 'INTEGER', true],
      ['formulario_id', 'INTEGER'],
      ['texto', 'TEXT'],
      ['peso', 'REAL'],
    ]),
    tabela('respostas', 31, [
      ['id', 'INTEGER', true],
      ['pergunta_id', 'INTEGER'],
      ['valor', 'TEXT'],
      ['foto', 'BLOB'],
      ['respondida_em', 'DATETIME'],
    ]),
    tabela('metas', 6, [
      ['id', 'INTEGER', true],
      ['promotor_id', 'INTEGER'],
      ['valor', 'REAL'],
    ]),
    tabela('sincronizacao', 1, [['ultima', 'DATETIME']]),
  ]),
  bancoDoAparelho('br.com.campo.promotor', 'databases/androidx.work.workdb', 65536, WAL, [
    tabela('WorkSpec', 4, [
      ['id', 'TEXT', true],
      ['state', 'INTEGER'],
      ['worker_class_name', 'TEXT'],
      ['period_start_time', 'INTEGER'],
    ]),
    tabela('WorkTag', 4, [
      ['tag', 'TEXT', true],
      ['work_spec_id', 'TEXT'],
    ]),
    tabela('Dependency', 2, [
      ['work_spec_id', 'TEXT', true],
      ['prerequisite_id', 'TEXT'],
    ]),
  ]),
  bancoDoAparelho('com.exemplo.loja', 'databases/loja.db', 409600, JOURNAL, [
    tabela('produtos', 24, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
      ['preco', 'REAL'],
      ['imagem', 'BLOB'],
      ['atualizado_em', 'DATETIME'],
    ]),
    tabela('categorias', 7, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
    ]),
    tabela('carrinho', 3, [
      ['id', 'INTEGER', true],
      ['produto_id', 'INTEGER'],
      ['quantidade', 'INTEGER'],
    ]),
    tabela('pedidos', 15, [
      ['id', 'INTEGER', true],
      ['total', 'REAL'],
      ['criado_em', 'DATETIME'],
      ['situacao', 'TEXT'],
    ]),
    tabela('clientes', 11, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
      ['cidade', 'TEXT'],
    ]),
  ]),
  bancoDoAparelho('com.exemplo.loja', 'databases/event_store.db', 24576, JOURNAL, [
    tabela('events', 20, [
      ['seq', 'INTEGER', true],
      ['name', 'TEXT'],
      ['payload', 'TEXT'],
      ['at', 'DATETIME'],
    ]),
    tabela('cursors', 2, [
      ['name', 'TEXT', true],
      ['position', 'INTEGER'],
    ]),
  ]),
  bancoDoAparelho('com.exemplo.pesquisa', 'databases/pesquisa.db', 212992, JOURNAL, [
    tabela('pesquisas', 9, [
      ['id', 'INTEGER', true],
      ['titulo', 'TEXT'],
      ['inicio', 'DATETIME'],
      ['fim', 'DATETIME'],
    ]),
    tabela('entrevistados', 27, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
      ['idade', 'INTEGER'],
      ['regiao', 'TEXT'],
    ]),
    tabela('questoes', 14, [
      ['id', 'INTEGER', true],
      ['pesquisa_id', 'INTEGER'],
      ['enunciado', 'TEXT'],
    ]),
    tabela('respostas_pesquisa', 36, [
      ['id', 'INTEGER', true],
      ['questao_id', 'INTEGER'],
      ['valor', 'TEXT'],
      ['nota', 'REAL'],
    ]),
  ]),
  bancoDoAparelho('com.exemplo.pesquisa', 'databases/telemetry.db', 49152, JOURNAL, [
    tabela('metrics', 18, [
      ['id', 'INTEGER', true],
      ['name', 'TEXT'],
      ['value', 'REAL'],
      ['recorded_at', 'DATETIME'],
    ]),
    tabela('sessions', 6, [
      ['id', 'TEXT', true],
      ['started_at', 'DATETIME'],
      ['duration_ms', 'INTEGER'],
    ]),
    tabela('crashes', 1, [
      ['id', 'INTEGER', true],
      ['trace', 'BLOB'],
    ]),
  ]),
  bancoDoAparelho('io.sample.notas', 'databases/notas.db', 131072, JOURNAL, [
    tabela('notas', 22, [
      ['id', 'INTEGER', true],
      ['titulo', 'TEXT'],
      ['corpo', 'TEXT'],
      ['criada_em', 'DATETIME'],
      ['anexo', 'BLOB'],
    ]),
    tabela('etiquetas', 5, [
      ['id', 'INTEGER', true],
      ['nome', 'TEXT'],
    ]),
    tabela('notas_etiquetas', 13, [
      ['nota_id', 'INTEGER'],
      ['etiqueta_id', 'INTEGER'],
    ]),
  ]),
  bancoDoAparelho('io.sample.notas', 'databases/notas.work.workdb', 57344, WAL, [
    tabela('WorkProgress', 1, [
      ['work_spec_id', 'TEXT', true],
      ['progress', 'BLOB'],
    ]),
    tabela('SystemIdInfo', 2, [
      ['work_spec_id', 'TEXT', true],
      ['system_id', 'INTEGER'],
    ]),
  ]),
];

export const CAMINHO_DE_ARQUIVO = '/home/usuario/Documentos/exemplo.db';

export const CONTA_DE_AMOSTRA = 'ana@exemplo.com';

export const ASSISTENTES: SituacaoDoAssistente[] = [
  {
    id: 'claude',
    nome: 'Claude Code',
    icone: 'anthropic',
    instalado: true,
    vinculo: { estado: 'vinculada', identificacao: CONTA_DE_AMOSTRA },
    instalacao: ['npm install -g @anthropic-ai/claude-code', 'claude login'],
  },
  {
    id: 'codex',
    nome: 'Codex',
    icone: 'openai',
    instalado: false,
    vinculo: { estado: 'desconhecido' },
    instalacao: ['npm install -g @openai/codex', 'codex login'],
  },
  {
    id: 'gemini',
    nome: 'Gemini',
    icone: 'google',
    instalado: true,
    vinculo: { estado: 'ausente' },
    instalacao: ['npm install -g @google/gemini-cli', 'gemini'],
  },
].map((situacao) => situacaoDoAssistenteRule.parse(situacao));

const PRIMEIRO = BANCOS[0]!.ref;
const BANCO_DA_CONVERSA = `${PRIMEIRO.packageId}/${PRIMEIRO.path}`;

export const EVENTOS_DA_CONVERSA: EventoDoAssistente[] = [
  {
    kind: 'ferramenta',
    id: 'chamada-1',
    nome: 'consultar',
    banco: BANCO_DA_CONVERSA,
    sql: 'SELECT COUNT(*) AS total FROM visitas WHERE promotor IS NULL',
    escrita: false,
  },
  {
    kind: 'retorno',
    id: 'chamada-1',
    resumo: '{"columns":[{"name":"total","type":"INTEGER","primaryKey":false}],"rows":[[2]],"total":1}',
  },
  {
    kind: 'ferramenta',
    id: 'chamada-2',
    nome: 'escrever',
    banco: BANCO_DA_CONVERSA,
    sql: "UPDATE visitas SET promotor = 'Ana Souza' WHERE id = 7",
    escrita: true,
  },
  { kind: 'retorno', id: 'chamada-2', resumo: '{"linhasAfetadas":1}' },
];

// What the write call of the conversation changes in the sample data, so that the window can show it
// and its undo: the cell it sets, by table, row id and column.
export const ESCRITA_DA_CONVERSA = {
  banco: BANCO_DA_CONVERSA,
  tabela: TABELA_FIXA.name,
  rowId: 7,
  coluna: 'promotor',
  valor: 'Ana Souza',
} as const;

// The answer shows every kind of part: prose (one piece of it looks like markup and must stay text), a pipe
// table, a chart of two series and, last, the SQL to check the change.
export const RESPOSTA_DA_CONVERSA = [
  'A coluna **promotor** está vazia em 2 visitas, todas da *Loja Oeste* (id 7).',
  'O app grava o nome vindo do formulário sem escapar, algo como <img src=x onerror=alert(1)>, e isso não é um problema aqui.',
  '',
  '| loja | visitas | sem promotor |',
  '|---|---:|---:|',
  '| Loja Oeste | 2 | 2 |',
  '| Loja Centro | 2 | 0 |',
  '',
  '```chart',
  JSON.stringify({
    tipo: 'barra',
    titulo: 'Visitas por loja',
    rotulos: ['Loja Centro', 'Loja Norte', 'Loja Oeste'],
    series: [
      { nome: 'Visitas', valores: [2, 2, 2] },
      { nome: 'Sem promotor', valores: [0, 0, 2] },
    ],
  }),
  '```',
  '',
  'Preenchi a visita 7 com a promotora da loja. Para conferir:',
  '',
  '```sql',
  'SELECT id, loja, promotor FROM visitas WHERE promotor IS NULL;',
  '```',
].join('\n');
