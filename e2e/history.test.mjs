// Conversations that last: kept by the back end across a reload and a restart
// of the app, and never shown to another account.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, withApp } from './harness.mjs';

const setup = withApp({
  reply: (body) => {
    const question = body.messages.at(-1).content;
    return {
      status: 200,
      body: { choices: [{ message: { role: 'assistant', content: `关于「${question}」的回答：宫保鸡丁毛利率约 65%。` } }] },
    };
  },
});

async function askInNewTask(page, question) {
  await page.getByRole('button', { name: '新建任务' }).click();
  await page.keyboard.press('Enter');
  await page.fill('textarea', question);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (text) => [...document.querySelectorAll('[data-testid=answer]')].some((node) => node.textContent.includes(text)),
    question,
    { timeout: 30000 },
  );
}

const taskTitles = (page) => page.locator('.tasks__list .task__title').allTextContents();

async function expectConversation(page, title, question) {
  await page.locator('.tasks__list .task__open', { hasText: title }).click();
  await page.waitForFunction(
    (text) => [...document.querySelectorAll('[data-testid=answer]')].some((node) => node.textContent.includes(`关于「${text}」`)),
    question,
    { timeout: 15000 },
  );
  assert.equal(await page.getByTestId('message-user').first().textContent(), question);
}

test('two conversations come back after a reload and a restart, and another account sees none', async () => {
  const first = await setup.openChat();
  await askInNewTask(first.page, '午市套餐怎么定价');
  await askInNewTask(first.page, '晚市宫保鸡丁成本');

  // Both answers are saved as soon as they complete; wait for the back end to hold them.
  const deadline = Date.now() + 15000;
  for (;;) {
    const { items } = await setup.app.invoke('list_conversations');
    const stored = await Promise.all(items.map((item) => setup.app.invoke('get_conversation', { id: item.id })));
    if (stored.length === 2 && stored.every((c) => c.messages[1]?.content.startsWith('关于'))) break;
    assert.ok(Date.now() < deadline, JSON.stringify(stored));
    await new Promise((r) => setTimeout(r, 100));
  }
  await first.page.reload();
  await first.page.waitForSelector('.tasks__list .task__title', { timeout: 15000 });
  assert.deepEqual(await taskTitles(first.page), ['新对话', '新对话']);
  await first.context.close();

  await setup.restartApp();
  const second = await setup.openChat();
  await second.page.waitForSelector('.tasks__list .task__title', { timeout: 15000 });
  const rows = second.page.locator('.tasks__list .task__open');
  assert.equal(await rows.count(), 2);
  await rows.nth(0).click();
  await second.page.waitForSelector('[data-testid=answer]', { timeout: 15000 }).catch(async (error) => {
    await second.page.screenshot({ path: artifactPath('history-failure.png') });
    console.log(second.consoleLines.join('\n'), await second.page.locator('.frame__main').innerText());
    throw error;
  });
  assert.equal(await second.page.locator('.bubble-user').first().textContent(), '晚市宫保鸡丁成本');
  await rows.nth(1).click();
  await second.page.waitForFunction(
    () => document.querySelector('.bubble-user')?.textContent === '午市套餐怎么定价',
    null,
    { timeout: 15000 },
  );
  assert.match(await second.page.getByTestId('answer').first().textContent(), /关于「午市套餐怎么定价」的回答/);

  // The sidebar search finds the answer's words through the back end.
  await second.page.fill('input[placeholder=搜索任务]', '毛利率');
  await second.page.waitForSelector('.task__snippet', { timeout: 15000 });
  assert.equal(await second.page.locator('.task__snippet').count(), 2);
  await second.page.screenshot({ path: artifactPath('history-search.png') });
  await second.page.fill('input[placeholder=搜索任务]', '');

  // Another account on the same window sees none of them.
  await setup.app.invoke('register', { request: { email: 'other@shop.cn', password: 'another-pass', name: '别人' } });
  await second.page.locator('.user-corner__button').click();
  await second.page.getByRole('dialog', { name: '用户信息' }).getByRole('button', { name: '退出登录' }).click();
  await second.page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  await second.page.getByLabel('邮箱地址').fill('other@shop.cn');
  await second.page.getByLabel('密码', { exact: true }).fill('another-pass');
  await second.page.getByRole('checkbox').check();
  await second.page.getByRole('button', { name: '登 录' }).click();
  await second.page.waitForSelector('[data-testid=chat-view]', { timeout: 15000 });
  await second.page.waitForSelector('.tasks__empty', { timeout: 15000 });
  assert.equal(await second.page.locator('.tasks__list .task__title').count(), 0);
  assert.equal(await second.page.getByTestId('message-user').count(), 0);
  assert.equal((await setup.app.invoke('list_conversations')).total, 0);
  await second.context.close();
});
