// A new owner without any key: the welcome card takes a pasted key, the
// connection test reaches the (mock) provider, and the next question is
// answered by it. Provider failures reach the page as Chinese guidance.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, withApp } from './harness.mjs';

const KEY = 'sk-welcome-test-42ab';
const answer = () => ({
  status: 200,
  body: { choices: [{ message: { role: 'assistant', content: '## 建议\n\n**第一步**：先确认客单价。' } }], usage: { total_tokens: 42 } },
});

// Only the address is given: the key comes from the owner, through the page.
const setup = withApp({ reply: answer, env: (mock) => ({ DEEPSEEK_BASE_URL: mock.baseUrl }) });

test('a new owner pastes a key into the welcome card, the test succeeds and the next answer comes from the provider', async () => {
  const { page, context } = await setup.openChat();
  const card = page.getByTestId('welcome-card');
  await card.waitFor({ timeout: 15000 });
  assert.match(await card.textContent(), /platform\.deepseek\.com/);
  assert.match(await page.getByTestId('model-button').getAttribute('title'), /未配置密钥/);
  await page.screenshot({ path: artifactPath('welcome-card.png') });

  await card.getByLabel('API Key').fill(KEY);
  await card.getByRole('button', { name: '测试连接' }).click();
  const result = page.getByTestId('welcome-result');
  await result.waitFor({ timeout: 15000 });
  assert.match(await result.textContent(), /✅ 连接成功：deepseek-flash 已应答/);
  const probe = setup.mock.requests.at(-1);
  assert.equal(probe.headers.authorization, `Bearer ${KEY}`);
  assert.equal(probe.url, '/chat/completions');
  assert.equal(probe.body.max_tokens, 1);
  await page.screenshot({ path: artifactPath('welcome-card-connected.png') });

  // This machine has no keyring: the picker says the key lasts for this run.
  assert.match(await page.getByTestId('model-button').getAttribute('title'), /仅本次运行有效/);
  const before = setup.mock.requests.length;
  await page.fill('textarea', '新店开业怎么做活动？');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[data-testid=answer] h2', { timeout: 20000 });
  assert.equal(await page.locator('[data-testid=answer] h2').last().textContent(), '建议');
  const asked = setup.mock.requests[before];
  assert.equal(asked.headers.authorization, `Bearer ${KEY}`);
  assert.equal(asked.body.model, 'deepseek-flash');
  assert.equal(await page.getByTestId('welcome-card').count(), 0);
  await context.close();
});

test('a provider failure shows what to do, with the provider’s own words under it', async () => {
  setup.mock.setReply(() => ({
    status: 402,
    body: { error: { message: 'Insufficient Balance', type: 'unknown_error', param: null, code: 'invalid_request_error' } },
  }));
  try {
    const { page, context } = await setup.openChat();
    await page.fill('textarea', '你好');
    await page.keyboard.press('Enter');
    const answer = page.locator('.answer-error').last();
    await answer.waitFor({ timeout: 20000 });
    assert.match(await answer.locator('.error-title').textContent(), /账户余额不足/);
    assert.equal(
      await answer.getByTestId('error-technical').textContent(),
      'API error 402 Payment Required — Insufficient Balance',
    );
    assert.ok(!(await page.content()).includes(KEY));
    await page.screenshot({ path: artifactPath('error-guidance.png') });
    await context.close();
  } finally {
    setup.mock.setReply(answer);
  }
});
