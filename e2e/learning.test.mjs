// The learning loop the owner can feed: "记住这条" on an answer creates a
// memory, the next related question's provider request carries it in the
// system prompt's memory lines, and deleting it on the 学习 screen takes it
// out of the next request.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, waitForAnswerTo, withApp } from './harness.mjs';

const FIRST_QUESTION = '我的菜单怎么定价比较好';
const RELATED_QUESTION = '新菜单定价还要注意什么？';
const ANSWER = '菜单定价要参考食材成本和竞品，毛利率一般控制在60%以上。';
const MEMORY_LINE = `- [long_term] 问：${FIRST_QUESTION}\n答：${ANSWER}`;

const setup = withApp({
  reply: () => ({
    status: 200,
    body: { choices: [{ message: { role: 'assistant', content: ANSWER } }], usage: { total_tokens: 12 } },
  }),
});

const systemPromptOf = (request) => request.body.messages.find((message) => message.role === 'system').content;

async function askAndWait(page, question) {
  const before = setup.mock.requests.length;
  await page.fill('textarea', question);
  await page.keyboard.press('Enter');
  await waitForAnswerTo(page, question, { timeout: 20000 });
  assert.equal(setup.mock.requests.length, before + 1);
  return setup.mock.requests.at(-1);
}

test('a remembered answer reaches the next related question until it is deleted on the 学习 screen', async () => {
  const { page, context, consoleLines } = await setup.openChat();

  const first = await askAndWait(page, FIRST_QUESTION);
  assert.ok(!systemPromptOf(first).includes(ANSWER));

  await page.locator('[data-testid=message-assistant]').last().getByRole('button', { name: '🧠 记住这条' }).click();
  const editor = page.getByRole('form', { name: '记住这条' });
  assert.equal(await editor.getByLabel('要记住的内容').inputValue(), `问：${FIRST_QUESTION}\n答：${ANSWER}`);
  await page.screenshot({ path: artifactPath('remember-editor.png') });
  await editor.getByRole('button', { name: '保存' }).click();
  await page.getByText('🧠 已记住，之后相关的问题会参考它').waitFor();

  const related = await askAndWait(page, RELATED_QUESTION);
  assert.ok(systemPromptOf(related).includes(MEMORY_LINE), systemPromptOf(related).slice(-600));

  await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: /学习/ }).click();
  const memory = page.getByTestId('learning-memory').filter({ hasText: ANSWER });
  await memory.waitFor({ timeout: 10000 });
  assert.match(await memory.textContent(), /来源：对话/);
  assert.match(await memory.textContent(), /被参考 1 次/);
  await page.screenshot({ path: artifactPath('learning-screen.png'), fullPage: true });

  await memory.getByRole('button', { name: '删除' }).click();
  await page.getByRole('status').getByText('已删除这条记忆').waitFor();
  // The undo window passes; then the deletion is carried out.
  await page.locator('.learning-undo').waitFor({ state: 'detached', timeout: 10000 });
  await page.getByText(/还没有记忆/).waitFor({ timeout: 10000 });

  await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: /Pan/ }).click();
  await page.waitForSelector('[data-testid=chat-view]');
  const afterDelete = await askAndWait(page, RELATED_QUESTION);
  assert.ok(!systemPromptOf(afterDelete).includes(ANSWER));

  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});

test('a memory and a red line written on the 学习 screen reach a question that shares one word with the memory', async () => {
  const { page, context, consoleLines } = await setup.openChat();
  await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: /学习/ }).click();

  await page.getByRole('button', { name: /新增记忆/ }).click();
  await page.getByLabel('记忆内容').fill('周末晚市要多排一名服务员');
  await page.getByRole('form', { name: '新增记忆' }).getByRole('button', { name: '保存' }).click();
  await page.getByTestId('learning-memory').filter({ hasText: '周末晚市要多排一名服务员' }).waitFor();

  await page.getByRole('button', { name: /写一条红线/ }).click();
  await page.getByLabel('红线内容').fill('不推荐任何含酒精的套餐');
  await page.getByRole('form', { name: '新增红线' }).getByRole('button', { name: '保存' }).click();
  await page.getByTestId('learning-rule').filter({ hasText: '不推荐任何含酒精的套餐' }).waitFor();
  await page.screenshot({ path: artifactPath('learning-owner-rule.png'), fullPage: true });

  await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: /Pan/ }).click();
  await page.waitForSelector('[data-testid=chat-view]');
  const prompt = systemPromptOf(await askAndWait(page, '周末怎么排班'));
  assert.ok(prompt.includes('- [long_term] 周末晚市要多排一名服务员'), prompt.slice(-800));
  assert.ok(prompt.includes('不推荐任何含酒精的套餐'), prompt.slice(-800));

  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});
