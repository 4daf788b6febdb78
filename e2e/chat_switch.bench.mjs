// Long conversations in Chromium against `koripan --serve` and a mock provider.
// After 25 long answers it prints the page's memory (renderer process PSS after
// a garbage collection, JS heap, DOM nodes, listeners); then the longest
// main-thread task when switching to that 50-message conversation, measured
// as shipped and, in the same run, with the browser's skipping of off-screen
// messages switched off (the yardstick of the fix, 50 ms the goal).
// Usage: cd e2e && node chat_switch.bench.mjs [switches]
//        (KORIPAN_BINARY=/path/to/koripan to measure another build)
import { readFileSync, readdirSync } from 'node:fs';
import { appInBrowser } from './harness.mjs';

const SWITCHES = Number(process.argv[2] ?? 7);
const QUESTIONS = 25;

// A long answer of the usual shape: headings, numbered and bulleted lists,
// emphasis, a quote and a code block; about 4,000 characters.
function longAnswer(index) {
  const section = (n) =>
    `## 第${n}部分：门店经营要点\n\n> 先算清账，再做决定\n\n` +
    [1, 2, 3, 4, 5].map((k) => `${k}. **要点${k}**：客单价、翻台率与毛利率要一起看，单看一项容易误判，建议按周复盘。`).join('\n') +
    '\n\n' +
    ['- 食材成本控制在营业额的 30%～35%', '- 人工成本不超过 25%', '- 租金不超过 15%'].join('\n') +
    '\n\n```\n毛利 = 营业额 - 食材成本\n净利 = 毛利 - 人工 - 租金 - 其他\n```\n\n' +
    '这一步做完后，把数据填进表格，*每月对比一次*，找出变化最大的那一项优先处理。'.repeat(2);
  return `# 回答 ${index}\n\n` + [1, 2, 3, 4].map(section).join('\n\n---\n\n');
}

function descendants(root) {
  const parentOf = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parentOf.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process ended meanwhile.
    }
  }
  const isBelow = (pid) => {
    for (let p = pid; p > 1; p = parentOf.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  return [...parentOf.keys()].filter((pid) => pid !== root && isBelow(pid));
}

/** Proportional set size of this run's Chromium renderer processes, in MB. */
function rendererPssMb() {
  let kb = 0;
  for (const pid of descendants(process.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      kb += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
    } catch {
      // The process ended meanwhile.
    }
  }
  return kb / 1024;
}

/** Longest main-thread task of the page's renderer while `action` runs, in ms. */
async function longestTask(browser, page, action) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await action();
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const events = trace.traceEvents ?? trace;
  const mainThreads = new Set(
    events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  let longest = 0;
  for (const e of events) {
    if (e.name === 'RunTask' && e.ph === 'X' && mainThreads.has(`${e.pid}:${e.tid}`)) longest = Math.max(longest, e.dur / 1000);
  }
  return longest;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const setup = appInBrowser({
  reply: (body) => ({
    status: 200,
    body: {
      choices: [{ message: { role: 'assistant', content: longAnswer(body?.messages?.length ?? 0) } }],
      usage: { total_tokens: 1800 },
    },
  }),
});
await setup.start();
try {
  const { browser } = setup;
  const { page } = await setup.openChat();
  const cdp = await page.context().newCDPSession(page);

  for (let i = 1; i <= QUESTIONS; i += 1) {
    await page.fill('textarea', `第${i}个问题：我的火锅店毛利率偏低，应该从哪里入手？`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      (count) => {
        // The page keeps only the newest messages: every question shown is answered, the last is this one.
        const questions = document.querySelectorAll('[data-testid=message-user]');
        return (
          questions[questions.length - 1]?.textContent.includes(`第${count}个问题`) &&
          document.querySelectorAll('[data-testid=answer]').length === questions.length &&
          !document.querySelector('[data-testid=thinking-live]') &&
          !document.querySelector('textarea')?.disabled
        );
      },
      i,
      { timeout: 60000 },
    );
  }
  await cdp.send('HeapProfiler.collectGarbage');
  await page.waitForTimeout(500);
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  const counters = await cdp.send('Memory.getDOMCounters');
  const pss = rendererPssMb();

  // A second, empty conversation to switch away to.
  await page.getByRole('button', { name: '新建任务' }).click();
  await page.getByRole('button', { name: '创建' }).click();
  const tasks = page.locator('.task__open');
  const longTask = tasks.filter({ hasText: '第1个问题' });
  const emptyTask = tasks.filter({ hasText: '新对话' });

  const switchIn = async () => {
    const figures = [];
    for (let i = 0; i < SWITCHES; i += 1) {
      await emptyTask.click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=answer]').length === 0);
      await page.waitForTimeout(300);
      figures.push(
        await longestTask(browser, page, async () => {
          await longTask.click();
          await page.waitForFunction(() => document.querySelectorAll('[data-testid=answer]').length > 0);
          await page.waitForTimeout(500);
        }),
      );
    }
    return median(figures);
  };
  const shipped = await switchIn();
  await page.addStyleTag({ content: '.message { content-visibility: visible !important; }' });
  const withoutSkipping = await switchIn();

  console.log(`after ${QUESTIONS} long answers (${QUESTIONS * 2} messages), after a garbage collection`);
  console.log(`  renderer processes PSS  ${pss.toFixed(1)} MB`);
  console.log(`  JS heap used            ${(metric('JSHeapUsedSize') / 1048576).toFixed(1)} MB`);
  console.log(`  DOM nodes ${counters.nodes}, listeners ${counters.jsEventListeners}, documents ${counters.documents}`);
  console.log(`switching to the ${QUESTIONS * 2}-message conversation, longest main-thread task (median of ${SWITCHES})`);
  console.log(`  as shipped                          ${shipped.toFixed(1)} ms`);
  console.log(`  off-screen messages not skipped     ${withoutSkipping.toFixed(1)} ms`);
  console.log(`  ratio                               ${(shipped / withoutSkipping).toFixed(2)}x  (goal: at most 50 ms)`);
} finally {
  await setup.stop();
}
