// Benchmark (prints figures, never fails on a slow machine): how smooth the
// chat stays in Chromium.
// 1. A 3,000-character answer with a table, streamed at 40 chunks per second:
//    the longest main-thread task while it streams (goal <= 50 ms).
// 2. Switching to a conversation of 50 long messages: the longest task of the
//    switch (goal <= 100 ms).
// Run: node e2e/streaming.bench.mjs (after scripts/build).
import { appInBrowser, streamedAnswer } from './harness.mjs';

const TABLE = '\n\n| 项目 | 占比 | 说明 |\n|---|---|---|\n' + '| 食材成本 | 32% | 控制在三成左右 |\n'.repeat(20);
const BODY = '### 分析\n\n' + '1. **房租**：不超过营业额的 15%，`租售比` 要先算清楚。\n'.repeat(30);
const ANSWER = (BODY + TABLE + BODY).slice(0, 3000);
const LONG_MESSAGE = '先看人流，再看租金，最后定菜单。'.repeat(90);

// Installed in the page: collects long tasks (> 50 ms) and the longest gap
// between animation frames from now on.
function startWatching() {
  window.__bench = { longTasks: [], longestFrameGap: 0 };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.longTasks.push(entry.duration);
  }).observe({ type: 'longtask', buffered: false });
  let last = performance.now();
  const frame = (now) => {
    window.__bench.longestFrameGap = Math.max(window.__bench.longestFrameGap, now - last);
    last = now;
    if (!window.__bench.stopped) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

async function measure(page, action) {
  await page.evaluate(startWatching);
  await action();
  return page.evaluate(() => {
    window.__bench.stopped = true;
    return { longestTask: Math.max(0, ...window.__bench.longTasks), longTasks: window.__bench.longTasks.length, frameGap: window.__bench.longestFrameGap };
  });
}

const describe = ({ longestTask, longTasks, frameGap }) =>
  `longest main-thread task ${longTasks === 0 ? '< 50 ms (no long task)' : `${longestTask.toFixed(1)} ms (${longTasks} long tasks)`}, ` +
  `longest gap between frames ${frameGap.toFixed(1)} ms`;

const setup = appInBrowser();
await setup.start();
try {
  const { mock } = setup;
  const { page } = await setup.openChat();
  const ask = async (question) => {
    await page.fill('textarea', question);
    await page.keyboard.press('Enter');
  };
  const settled = () => page.getByTestId('send-button').waitFor({ timeout: 60000 });

  // 1. Streaming: 120 chunks, 25 ms apart (40 per second).
  mock.setReply(() => ({ status: 200, stream: streamedAnswer(ANSWER, 120), interval: 25 }));
  await ask('帮我做一份成本分析表');
  await page.waitForSelector('[data-testid=answer]', { timeout: 30000 });
  const streaming = await measure(page, settled);
  console.log(`streaming a ${Array.from(ANSWER).length}-character answer with a table at 40 chunks/s: ${describe(streaming)} (goal <= 50 ms)`);

  // 2. A conversation of 50 long messages, then another one, then back.
  mock.setReply(() => ({ status: 200, stream: streamedAnswer(LONG_MESSAGE, 1) }));
  await page.getByText('新建任务').click();
  await page.fill('input[placeholder="输入任务名称..."]', '长对话');
  await page.keyboard.press('Enter');
  for (let i = 0; i < 25; i += 1) {
    await ask(`第 ${i + 1} 个问题：${LONG_MESSAGE.slice(0, 200)}`);
    await page.waitForTimeout(50);
    await settled();
  }
  await page.getByText('新建任务').click();
  await page.fill('input[placeholder="输入任务名称..."]', '空白对话');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.chat-welcome');
  const switching = await measure(page, async () => {
    await page.locator('.task__open', { hasText: '长对话' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=message-assistant]').length > 0);
    await page.waitForTimeout(300);
  });
  console.log(`switching to a conversation of 50 long messages: ${describe(switching)} (goal <= 100 ms)`);
} finally {
  await setup.stop();
}
