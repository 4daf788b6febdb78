// Renderer benchmark: for each degenerate answer, the slowest single piece the
// page renders in one task (split + markdown-it), in ms per MB of answer, next
// to the cost of HTML-escaping the same text in the same run (the floor any
// renderer pays). Run: node bench/render-bench.mjs (from ui/).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const out = mkdtempSync(join(tmpdir(), 'render-bench-'));
execFileSync('npx', ['rolldown', 'src/utils/markdown.ts', '--format', 'esm', '-d', out], { stdio: 'ignore' });
const { renderMarkdown, splitMarkdown, escapeHtml } = await import(pathToFileURL(join(out, 'markdown.js')).href);
rmSync(out, { recursive: true, force: true });

const paragraph = '### 标题\n\n好的，**加粗**与`代码`。\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n1. 第一步\n2. 第二步\n   - 子项 ~~删~~\n\n';
const cases = [
  ['40,000 blank lines', '开头' + '\n'.repeat(40_000) + '结尾'],
  ['one 200,000-character word', 'a'.repeat(200_000)],
  ['a 1 MB answer', paragraph.repeat(Math.ceil(1e6 / paragraph.length)).slice(0, 1e6)],
  ['1 MB of *a', '*a'.repeat(500_000)],
  ['1 MB of [', '['.repeat(1e6)],
  ['1 MB of [a](b', '[a](b'.repeat(200_000)],
  ['1 MB of table rows', '| a | b |\n|---|---|\n' + '| x | y |\n'.repeat(100_000)],
  ['1 MB of <', '<'.repeat(1e6)],
];
for (let i = 0; i < 3; i++) for (const [, text] of cases) for (const piece of splitMarkdown(text).slice(0, 3)) renderMarkdown(piece);

for (const [label, text] of cases) {
  const megabytes = Buffer.byteLength(text) / 1e6;
  const t0 = performance.now();
  const pieces = splitMarkdown(text);
  const split = performance.now() - t0;
  let slowest = 0;
  let total = 0;
  for (const piece of pieces) {
    const start = performance.now();
    renderMarkdown(piece);
    const took = performance.now() - start;
    slowest = Math.max(slowest, took);
    total += took;
  }
  const e0 = performance.now();
  escapeHtml(text);
  const escape = performance.now() - e0;
  console.log(
    `${label.padEnd(28)} pieces ${String(pieces.length).padStart(4)}  split ${split.toFixed(1)} ms  slowest piece ${slowest.toFixed(1)} ms` +
      ` (${(slowest / megabytes).toFixed(0)} ms/MB, goal 100)  all pieces ${total.toFixed(0)} ms  escape-only ${escape.toFixed(1)} ms`,
  );
}
