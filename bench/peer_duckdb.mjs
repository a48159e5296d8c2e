// DuckDB peer for bench/peers: node peer_duckdb.mjs simple|average N INPUT OUTPUT
// simple: first row of every complete block of N rows, written as read.
// average: per-block mean of each numeric column, complete blocks only.
import { dirname, join } from 'node:path';
import { DuckDBInstance } from '@duckdb/node-api';

const [mode, nText, input, output] = process.argv.slice(2);
const n = Number.parseInt(nText, 10);
if (!['simple', 'average'].includes(mode) || !(n > 0) || !input || !output) {
  console.error('usage: node peer_duckdb.mjs simple|average N INPUT OUTPUT');
  process.exit(2);
}

const lit = (s) => `'${s.replaceAll("'", "''")}'`;
const numericTypes = /^(TINYINT|SMALLINT|INTEGER|BIGINT|HUGEINT|UTINYINT|USMALLINT|UINTEGER|UBIGINT|FLOAT|DOUBLE|DECIMAL.*)$/;

// spill files, if any, go beside the output rather than into the working directory
const instance = await DuckDBInstance.create(':memory:', { temp_directory: join(dirname(output), 'duckdb.tmp') });
const con = await instance.connect();

let sql;
if (mode === 'simple') {
  const src = `read_csv(${lit(input)}, header = false, all_varchar = true)`;
  sql = `
    SELECT * EXCLUDE (rn, cnt) FROM (
      SELECT *, row_number() OVER () AS rn, count(*) OVER () AS cnt FROM ${src}
    )
    WHERE (rn - 1) % ${n} = 0 AND rn + ${n} - 1 <= cnt
    ORDER BY rn`;
} else {
  const src = `read_csv(${lit(input)}, header = false)`;
  const desc = await con.runAndReadAll(`DESCRIBE SELECT * FROM ${src}`);
  const cols = desc.getRowObjects()
    .filter((r) => numericTypes.test(String(r.column_type)))
    .map((r) => `avg("${String(r.column_name)}")`);
  if (cols.length === 0) {
    console.error('no numeric column');
    process.exit(1);
  }
  sql = `
    SELECT ${cols.join(', ')} FROM (
      SELECT *, (row_number() OVER () - 1) // ${n} AS blk FROM ${src}
    )
    GROUP BY blk HAVING count(*) = ${n}
    ORDER BY blk`;
}

await con.run(`COPY (${sql}) TO ${lit(output)} (FORMAT csv, HEADER false)`);
