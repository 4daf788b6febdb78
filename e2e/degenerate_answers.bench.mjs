// Benchmark (prints figures, never fails): answers a looping model may give,
// shown in Chromium. For each, the longest main-thread task from sending the
// question until the answer is fully shown, and the page's script heap after.
// Goal: every task under 100 ms per MB of answer (and under 100 ms for small ones).
// Run: (cd e2e && node degenerate_answers.bench.mjs); KORIPAN_BINARY picks the program.
import { appInBrowser } from './harness.mjs';

const nestedList = (levels) => Array.from({ length: levels }, (_, i) => `${'  '.repeat(i)}- 第 ${i + 1} 层`).join('\n');
const paragraph = '先算清楚房租、人工和食材成本，再定菜单价格；**毛利**要留足。\n\n';
const CASES = [
  ['40,000 blank lines', '开头' + '\n'.repeat(40_000) + '结尾'],
  ['one 200,000-character word', 'a'.repeat(200_000)],
  // Its Markdown marks are a good half of it: shown once 35% of its characters are.
  ['a 1 MB answer', ('### 标题\n\n好的，**加粗**与`代码`。\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n1. 第一步\n2. 第二步\n\n').repeat(16_000).slice(0, 1_000_000), 0.35],
  ['a 1,000-level nested list', nestedList(1000)],
  ['a 3,000-level nested list', nestedList(3000)],
  ['a 12 MB answer', paragraph.repeat(Math.ceil((12 * 1024 * 1024) / Buffer.byteLength(paragraph)))],
];

// The check below reads the whole answer's text, a long task of the
// benchmark's own on a huge answer: tasks that ran a check are not counted.
function startWatching() {
  window.__bench = { longTasks: [], checks: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: false });
}

const setup = appInBrowser();
await setup.start();
try {
  for (const [label, answer, shownShare = 0.8] of CASES) {
    setup.mock.setReply(() => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: answer } }] } }));
    const { page, context } = await setup.openChat();
    await page.evaluate(startWatching);
    const started = Date.now();
    await page.fill('textarea', '帮我写一份开店计划');
    await page.keyboard.press('Enter');
    await page.getByTestId('send-button').waitFor({ timeout: 120000 });
    const expected = answer.replace(/\s+/g, '').length;
    // Shown once the page holds as many characters as the answer (less the Markdown marks).
    await page.waitForFunction(
      (least) => {
        const checkStarted = performance.now();
        const answers = document.querySelectorAll('[data-testid=answer]');
        const text = answers.length ? answers[answers.length - 1].textContent.replace(/\s+/g, '') : '';
        window.__bench.checks.push(checkStarted);
        return text.length >= least;
      },
      Math.floor(expected * shownShare),
      { timeout: 120000, polling: 500 },
    );
    const shownMs = Date.now() - started;
    await page.waitForTimeout(1000);
    const { longestTask, longTasks, heapMb } = await page.evaluate(() => {
      const { longTasks: all, checks } = window.__bench;
      const ours = all
        .filter(([start, duration]) => !checks.some((check) => check >= start && check <= start + duration))
        .map(([, duration]) => duration);
      return {
        longestTask: Math.max(0, ...ours),
        longTasks: ours.length,
        heapMb: (performance.memory?.usedJSHeapSize ?? 0) / 1024 / 1024,
      };
    });
    const megabytes = Buffer.byteLength(answer) / 1024 / 1024;
    console.log(
      `${label} (${megabytes.toFixed(2)} MB): shown in ${(shownMs / 1000).toFixed(1)} s, longest main-thread task ` +
        `${longTasks === 0 ? '< 50 ms' : `${longestTask.toFixed(0)} ms`} (${longTasks} over 50 ms; goal ${Math.max(100, 100 * megabytes).toFixed(0)} ms), ` +
        `script heap ${heapMb.toFixed(0)} MB`,
    );
    await context.close();
  }
} finally {
  await setup.stop();
}
