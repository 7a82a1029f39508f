// The benchmark database that bench/comparar and bench/janela share: one table of six columns, every column
// but the key without an index, built by the sqlite3 shell in WAL mode.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const TABELA = 'clientes';

export function sqlite(arquivo, sql) {
  return execFileSync('sqlite3', ['-batch', arquivo], { input: sql, encoding: 'utf8', maxBuffer: 1 << 26 });
}

// Builds the table with `linhas` rows in a new file (about 120 MB for 1 million); with `comWal`, leaves a few
// changes in its "-wal".
export function criarBanco(arquivo, linhas, comWal) {
  rmSync(arquivo, { force: true });
  for (const s of ['-wal', '-shm', '-journal']) rmSync(arquivo + s, { force: true });
  sqlite(arquivo, `
PRAGMA journal_mode=WAL;
CREATE TABLE ${TABELA}(id INTEGER PRIMARY KEY, nome TEXT NOT NULL, email TEXT, saldo REAL, criado INTEGER, nota TEXT);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${linhas})
INSERT INTO ${TABELA}
  SELECT x, 'cliente ' || x, 'c' || x || '@exemplo.com.br', abs(random() % 100000000) / 100.0, 1600000000 + x,
         hex(randomblob(30))
  FROM n;
`);
  if (comWal) {
    // Leaves changes in the "-wal" beside the file, as an application that is still running does.
    sqlite(arquivo, `.dbconfig no_ckpt_on_close on
PRAGMA wal_autocheckpoint=0;
UPDATE ${TABELA} SET nota = lower(nota) WHERE id % 1000 = 0;
`);
  }
}

// The bytes of the file and its "-wal".
export function tamanho(arquivo) {
  let n = 0;
  for (const s of ['', '-wal']) {
    try {
      n += statSync(arquivo + s).size;
    } catch {
      // no companion
    }
  }
  return n;
}

// The folder where made databases are kept between runs (ignored by git): a 5-million-row file takes minutes
// to build, and its bytes depend only on this file's code and the row count.
const GUARDADOS = join(dirname(fileURLToPath(import.meta.url)), '.cache', 'bancos');

// Puts at `arquivo` (and its "-wal") a database as `criarBanco(arquivo, linhas, comWal)` makes it, built once in
// the kept folder and copied from there on later calls. Each model is named by a hash of this file, so a change
// in how the table is built makes new ones; a model is built under a temporary name and renamed when whole.
export function bancoGuardado(arquivo, linhas, comWal) {
  const codigo = createHash('sha256').update(readFileSync(fileURLToPath(import.meta.url))).digest('hex').slice(0, 12);
  const modelo = join(GUARDADOS, `${linhas}-${comWal ? 'wal' : 'sem-wal'}-${codigo}.db`);
  if (!existsSync(modelo)) {
    mkdirSync(GUARDADOS, { recursive: true });
    const novo = `${modelo}.${process.pid}.novo`;
    criarBanco(novo, linhas, comWal);
    if (existsSync(novo + '-wal')) renameSync(novo + '-wal', modelo + '-wal');
    else rmSync(modelo + '-wal', { force: true });
    rmSync(novo + '-shm', { force: true });
    renameSync(novo, modelo);
  }
  for (const s of ['', '-wal', '-shm', '-journal']) rmSync(arquivo + s, { force: true });
  copyFileSync(modelo, arquivo);
  if (existsSync(modelo + '-wal')) copyFileSync(modelo + '-wal', arquivo + '-wal');
}
