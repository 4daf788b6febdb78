// Size of the page's scripts as a browser downloads them (gzip, level 9):
// what loads at start (the entry script and the chunks index.html preloads)
// against the 95 kB budget, then the chunks that load with their page.
// Usage: node bench/bundle_size.mjs [dist folder]   (default ui/dist; build it first)
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const BUDGET_KB = 95;
const dist = resolve(process.argv[2] ?? new URL('../ui/dist', import.meta.url).pathname);
const gzipKb = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length / 1000;

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const atStart = [...html.matchAll(/(?:src|href)="\/?(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
const scripts = readdirSync(join(dist, 'assets'))
  .filter((name) => name.endsWith('.js'))
  .map((name) => `assets/${name}`);
const onDemand = scripts.filter((file) => !atStart.includes(file));

const startKb = atStart.reduce((sum, file) => sum + gzipKb(file), 0);
console.log('page scripts, gzip');
for (const file of atStart) console.log(`  at start   ${file.padEnd(32)} ${gzipKb(file).toFixed(2).padStart(7)} kB`);
for (const file of onDemand) console.log(`  on demand  ${file.padEnd(32)} ${gzipKb(file).toFixed(2).padStart(7)} kB`);
console.log(`  loaded at start ${startKb.toFixed(2)} kB of a ${BUDGET_KB} kB budget: ${(startKb / BUDGET_KB).toFixed(2)}x`);
