// The chat screen against `koripan --serve` and a mock provider: live steps,
// the rendered answer, errors, ratings and copies reaching the learning loop.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, withApp } from './harness.mjs';

const ANSWER = '## 选址建议\n\n> 先看人流，再看租金\n\n1. **人流**：连续三天计数\n2. **租金**：不超过营业额的 15%\n\n<img src=x onerror="window.__pwned=1">';

const setup = withApp({
  reply: () => ({
    status: 200,
    body: { choices: [{ message: { role: 'assistant', content: ANSWER } }], usage: { total_tokens: 42 } },
  }),
});

async function ask(page, question) {
  await page.fill('textarea', question);
  await page.keyboard.press('Enter');
}

test('a question shows live steps, then the rendered answer with the steps folded', async () => {
  const { page, context, consoleLines } = await setup.openChat();
  const before = setup.mock.requests.length;
  await ask(page, '我想在商场开一家火锅店，选址要注意什么？');

  await page.waitForSelector('[data-testid=thinking-live] li');
  assert.equal(await page.locator('[data-testid=thinking-live] .thinking-step-title').first().textContent(), 'Koripan 膳策 正在分析问题...');
  await page.screenshot({ path: artifactPath('chat-live-steps.png') });

  // While the answer is being worked on, nothing else is sent.
  assert.equal(await page.locator('textarea').isDisabled(), true);
  assert.equal(await page.getByTestId('stop-button').isVisible(), true);

  await page.waitForSelector('[data-testid=answer] h2', { timeout: 20000 });
  assert.equal(await page.locator('[data-testid=thinking-live]').count(), 0);
  const label = await page.locator('.thinking-toggle-label').textContent();
  const steps = Number(label.match(/^思考过程（(\d+) 步）$/)?.[1]);
  assert.ok(steps >= 4, label);
  await page.click('.thinking-toggle');
  assert.equal(await page.locator('[data-testid=thinking-done] li').count(), steps);

  assert.equal(await page.locator('[data-testid=answer] h2').textContent(), '选址建议');
  assert.equal((await page.locator('[data-testid=answer] blockquote').textContent()).trim(), '先看人流，再看租金');
  assert.equal(await page.locator('[data-testid=answer] img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.match(await page.locator('[data-testid=answer]').textContent(), /<img src=x onerror=/);
  assert.equal(await page.locator('[data-testid=follow-ups] button').count(), 3);

  assert.equal(setup.mock.requests.length - before, 1);
  assert.equal(await page.locator('[data-testid=message-user]').count(), 1);
  assert.equal(await page.locator('.chat-header-title').textContent(), '我想在商场开一家火锅店，选址要注意什么？');
  await page.screenshot({ path: artifactPath('chat-screen.png') });
  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});

test('a provider error shows the error bubble', async () => {
  const { page, context } = await setup.openChat({ width: 960, height: 640 });
  setup.mock.setReply(() => ({ status: 401, body: { error: { message: 'invalid api key' } } }));
  try {
    await ask(page, '怎么做外卖？');
    const bubble = page.locator('[data-testid=answer]');
    await bubble.waitFor({ timeout: 20000 });
    assert.match(await bubble.textContent(), /^⚠️ API Key 无效.*API error 401 Unauthorized — invalid api key/);
    await page.waitForFunction(() => !document.querySelector('textarea').disabled);
    await page.screenshot({ path: artifactPath('chat-error-960x640.png') });
  } finally {
    setup.mock.setReply(() => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: ANSWER } }] } }));
  }
  await context.close();
});

test('"答非所问" stores a negative feedback for the question, and a copy is recorded', async () => {
  const { page, context } = await setup.openChat();
  const question = '员工总是干几个月就走，怎么办？';
  await ask(page, question);
  await page.waitForSelector('[data-testid=feedback]', { timeout: 20000 });
  const statsBefore = await setup.app.invoke('get_learning_stats');

  await page.getByTitle('需要改进').click();
  const submitted = page.waitForResponse((response) => response.url().endsWith('/ipc/submit_feedback'));
  await page.getByText('答非所问').click();
  assert.equal((await submitted).status(), 200);
  await page.getByText('📝 已记录').waitFor();

  const stats = await setup.app.invoke('get_learning_stats');
  assert.equal(stats.negativeCount, statsBefore.negativeCount + 1);
  assert.ok(stats.topViolations.some((entry) => entry.violationType === 'off_topic_response'), JSON.stringify(stats));
  const cases = await setup.app.invoke('get_negative_cases');
  assert.ok(cases.some((entry) => entry.violationType === 'off_topic_response' && entry.userQuery === question), JSON.stringify(cases));

  // A second answer, copied.
  await page.locator('[data-testid=follow-ups] button').last().click();
  await page.locator('[data-testid=feedback]').nth(1).waitFor({ timeout: 20000 });
  const recorded = page.waitForResponse((response) => response.url().endsWith('/ipc/record_implicit_feedback'));
  await page.getByTitle('复制').click();
  assert.equal((await recorded).status(), 200);
  assert.equal(await page.getByTitle('复制').textContent(), '✅');
  // Copied as it reads on screen: no Markdown marks; raw HTML stays the text it is shown as.
  assert.equal(
    await page.evaluate(() => navigator.clipboard.readText()),
    '选址建议\n\n先看人流，再看租金\n\n1. 人流：连续三天计数\n2. 租金：不超过营业额的 15%\n\n<img src=x onerror="window.__pwned=1">',
  );
  await page.waitForFunction(() => document.querySelector('[title="复制"]')?.textContent !== '✅', null, { timeout: 4000 });
  await context.close();
});
