// The page while a 10 MB file uploads: the longest main-thread task (goal:
// none over 50 ms) between choosing a 10 MB spreadsheet and its chip showing
// the back end's summary, in Chromium against `koripan --serve`.
// Usage: cd e2e && node attachments.bench.mjs   (KORIPAN_BINARY=... for another build)
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appInBrowser } from './harness.mjs';

const GOAL_MS = 50;

// About 10 MB of CSV: a sales export whose lines carry an order number and a
// remark, as real ones do, so that 10 MB stays within the reader's 200,000 rows.
function salesExport() {
  const lines = ['订单号,日期,菜品,数量,单价,金额,备注'];
  let size = 0;
  for (let i = 0; size < 10 * 1024 * 1024; i += 1) {
    const line =
      `${20261100000 + i},2026-11-${String((i % 30) + 1).padStart(2, '0')} 12:30,招牌菜${i % 300},${(i % 9) + 1},38.5,` +
      `${((i % 9) + 1) * 38.5},少辣不要香菜-${(i * 7919) % 100000}`;
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  return Buffer.from(lines.join('\n'));
}

const stack = appInBrowser();
const folder = mkdtempSync(join(tmpdir(), 'koripan-upload-'));
await stack.start();
try {
  const { page } = await stack.openChat();
  const file = salesExport();
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((entry) => entry.duration))).observe({
      type: 'longtask',
    });
  });
  // Chosen from disk as an owner would: a file given as bytes would be built
  // inside the page by the driver, a long task of its own that is not ours.
  const path = join(folder, '销量.csv');
  writeFileSync(path, file);
  const started = Date.now();
  await page.getByTestId('attach-input').setInputFiles(path);
  // The chip shows the summary, or why the file was refused (said, not waited out).
  await page.waitForFunction(() => /个工作表|请/.test(document.querySelector('[data-testid=composer-files]')?.textContent ?? ''), null, {
    timeout: 120000,
    polling: 250,
  });
  const chip = await page.getByTestId('composer-files').textContent();
  if (!/个工作表/.test(chip ?? '')) throw new Error(`the upload was refused: ${chip}`);
  const elapsed = Date.now() - started;
  const tasks = await page.evaluate(() => window.__longTasks);
  const longest = Math.max(0, ...tasks);
  console.log(
    `10 MB CSV upload: ${elapsed} ms until the chip shows its summary; main-thread tasks over 50 ms: ${tasks.length}, ` +
      `longest ${longest.toFixed(0)} ms (goal: none over ${GOAL_MS} ms) ${longest <= GOAL_MS ? 'ok' : 'OVER'}`,
  );
} finally {
  await stack.stop();
  rmSync(folder, { recursive: true, force: true });
}
