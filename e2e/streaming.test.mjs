// Streamed answers in Chromium against `koripan --serve` and a mock provider
// that streams: the answer grows piece by piece, stopping keeps the text so
// far, regenerating replaces the last answer, and an error offers "重试"
// without a rating and never reaches the provider's history.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { streamedAnswer, withApp } from './harness.mjs';

const LONG_ANSWER = `## 开店前的三件事\n\n${'先算清楚房租、人工和食材成本，再定菜单价格。'.repeat(12)}`;

const setup = withApp();

async function ask(page, question) {
  await page.fill('textarea', question);
  await page.keyboard.press('Enter');
}

const lastAnswer = (page) => page.locator('[data-testid=message-assistant]').last();

test('a streamed answer appears piece by piece, with its usage under it', async () => {
  // The text starts after the scripted steps, so its pieces are seen arriving.
  setup.mock.setReply(() => ({ status: 200, stream: streamedAnswer(LONG_ANSWER, 12), interval: 150, firstDelay: 3500 }));
  const { page, context } = await setup.openChat();
  await ask(page, '开一家面馆要准备什么？');

  // Record the visible answer length every 30 ms until the rating appears.
  const lengths = await page.evaluate(async () => {
    const seen = [];
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      const answers = document.querySelectorAll('[data-testid=answer]');
      const text = answers.length ? answers[answers.length - 1].textContent : '';
      if (seen[seen.length - 1] !== text.length) seen.push(text.length);
      if (document.querySelector('[data-testid=feedback]')) break;
      await new Promise((r) => setTimeout(r, 30));
    }
    return seen;
  });
  const growing = lengths.filter((length) => length > 0);
  assert.ok(growing.length >= 4, `answer lengths seen: ${lengths}`);
  for (let i = 1; i < growing.length; i += 1) assert.ok(growing[i] > growing[i - 1], `${lengths}`);
  assert.match(await lastAnswer(page).textContent(), /tokens/);
  const sent = setup.mock.requests[setup.mock.requests.length - 1].body;
  assert.equal(sent.stream, true);
  assert.deepEqual(sent.stream_options, { include_usage: true });
  await context.close();
});

test('stop keeps the partial text, marked as stopped, and regenerate replaces the last answer', async () => {
  setup.mock.setReply(() => ({ status: 200, stream: streamedAnswer(LONG_ANSWER, 40), interval: 250 }));
  const { page, context } = await setup.openChat();
  await ask(page, '菜单怎么定价？');
  await page.waitForFunction(() => (document.querySelector('[data-testid=answer]')?.textContent ?? '').length > 20, null, {
    timeout: 20000,
  });
  await page.getByTestId('stop-button').click();
  await page.getByTestId('answer-stopped').waitFor({ timeout: 2000 });
  const partial = await page.getByTestId('answer').textContent();
  assert.ok(partial.length > 20 && partial.length < LONG_ANSWER.length, partial);
  assert.equal(await page.getByTitle('这个回答有帮助').count(), 1);
  assert.equal(await page.getByTestId('send-button').isVisible(), true);

  const requestsBefore = setup.mock.requests.length;
  setup.mock.setReply(() => ({ status: 200, stream: streamedAnswer('换一种定价思路：先算成本。', 3), interval: 50 }));
  await page.getByTitle('重新生成').click();
  await page.waitForFunction(() => document.querySelector('[data-testid=answer]')?.textContent?.includes('换一种定价思路'), null, {
    timeout: 20000,
  });
  assert.equal(await page.locator('[data-testid=message-assistant]').count(), 1);
  assert.equal(await page.getByTestId('answer-stopped').count(), 0);
  const again = setup.mock.requests[requestsBefore].body.messages;
  assert.deepEqual(again.slice(1), [{ role: 'user', content: '菜单怎么定价？' }]);
  await context.close();
});

test('an error shows "重试" and no rating, and its text never goes back to the provider', async () => {
  setup.mock.setReply(() => ({ status: 401, body: { error: { message: 'invalid api key' } } }));
  const { page, context } = await setup.openChat();
  await ask(page, '外卖怎么做？');
  const failed = lastAnswer(page);
  await failed.getByRole('button', { name: /重试/ }).waitFor({ timeout: 20000 });
  assert.match(await failed.textContent(), /⚠️ API Key 无效.*API error 401 Unauthorized/);
  assert.equal(await failed.getByTestId('feedback').count(), 0);
  assert.equal(await page.getByTestId('follow-ups').count(), 0);

  setup.mock.setReply(() => ({ status: 200, stream: streamedAnswer('先选平台，再定满减。', 2) }));
  await ask(page, '那先做哪个平台？');
  await page.waitForFunction(() => document.querySelector('[data-testid=feedback]'), null, { timeout: 20000 });
  const history = setup.mock.requests[setup.mock.requests.length - 1].body.messages;
  assert.ok(!JSON.stringify(history).includes('请求出错'), JSON.stringify(history));
  assert.ok(!JSON.stringify(history).includes('401'), JSON.stringify(history));
  await context.close();
});

test('a 3 MB answer arrives whole on the page and in the saved conversation', async () => {
  const answer = `${'## 开店计划\n\n'}${'先算清楚房租、人工和食材成本，再定菜单价格。\n'.repeat(48_000)}结束。`;
  assert.ok(Buffer.byteLength(answer) > 3 * 1024 * 1024);
  setup.mock.setReply(() => ({ status: 200, stream: streamedAnswer(answer, 300), interval: 2, firstDelay: 2500 }));
  const { page, context } = await setup.openChat();
  await ask(page, '写一份很长的开店计划');
  await page.getByTestId('feedback').waitFor({ timeout: 60000 });
  // A long answer is shown piece by piece, one more each turn of the event
  // loop: wait until all of it is there (or a minute has passed).
  const plain = '[data-testid=answer] .md-plain';
  await page
    .waitForFunction(([selector, length]) => document.querySelector(selector).textContent.length >= length, [plain, answer.length], {
      timeout: 60000,
    })
    .catch(() => undefined);
  const shown = await page.evaluate((selector) => document.querySelector(selector)?.textContent ?? '', plain);
  assert.equal(shown.length, answer.length);
  assert.ok(shown === answer, 'the page shows the answer as sent');
  // Saved as shown: whole.
  let stored = '';
  for (let attempt = 0; attempt < 50 && stored.length !== answer.length; attempt += 1) {
    const { items } = await setup.app.invoke('list_conversations');
    const conversation = await setup.app.invoke('get_conversation', { id: items[0].id });
    stored = conversation.messages.at(-1).content;
    await page.waitForTimeout(200);
  }
  assert.ok(stored === answer, `saved ${stored.length} of ${answer.length} characters`);
  await context.close();
});

test('an answer cut off mid-stream keeps its text and says why', async () => {
  const cases = [
    ['closed before its end', streamedAnswer('先看人流，再看租金', 3, { done: false }), '中途断开'],
    [
      'the length limit',
      [
        ...streamedAnswer('先看人流，再看租金', 3, { done: false }),
        `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'length' }] })}\n\ndata: [DONE]\n\n`,
      ],
      '长度上限',
    ],
  ];
  for (const [label, stream, note] of cases) {
    setup.mock.setReply(() => ({ status: 200, stream }));
    const { page, context } = await setup.openChat();
    await ask(page, `选址要看什么？（${label}）`);
    await page.getByTestId('answer-cut').waitFor({ timeout: 20000 });
    // The note comes with the text; the buttons once the answer is finished.
    await page.getByTitle('重新生成').first().waitFor({ timeout: 20000 });
    assert.match(await page.getByTestId('answer-cut').textContent(), new RegExp(note), label);
    assert.equal((await page.getByTestId('answer').textContent()).trim(), '先看人流，再看租金', label);
    assert.equal(await page.getByTitle('重新生成').count(), 1, label);
    await context.close();
  }
});
