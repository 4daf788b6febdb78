// Answers, tools and experts in a real browser against `koripan --serve` and a
// mock provider: a table answer with its copy button, hostile answers that must
// run no script, answers of odd shapes shown whole (their speed is measured by
// degenerate_answers.bench.mjs), the cost calculator sent into the chat, and an
// expert's persona reaching the provider.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, waitForAnswerTo, withApp } from './harness.mjs';

let answer = '';
const setup = withApp({
  reply: () => ({
    status: 200,
    body: { choices: [{ message: { role: 'assistant', content: answer } }], usage: { total_tokens: 7 } },
  }),
});

const openChat = () => setup.openChat();

async function askAndWait(page, question, text) {
  answer = text;
  await page.fill('textarea', question);
  await page.keyboard.press('Enter');
  const bubble = await waitForAnswerTo(page, question);
  await page.waitForFunction(() => !document.querySelector('textarea')?.disabled, null, { timeout: 60000 });
  return bubble;
}

test('a table answer renders as a scrollable table whose copy button copies it as text', async () => {
  const { page, context } = await openChat();
  const bubble = await askAndWait(page, '鸡腿饭成本怎么算？', '### 成本表\n\n| 食材 | 用量 | 成本 |\n|---|---|---:|\n| 鸡腿肉 | 250 克 | ¥7.50 |\n| 米饭 | 200 克 | ¥0.80 |\n\n- [x] 已核对\n- 合计 ~~¥9~~ **¥8.30**');
  await bubble.locator('table').waitFor();
  assert.deepEqual(await bubble.locator('th').allTextContents(), ['食材', '用量', '成本']);
  assert.deepEqual(await bubble.locator('td').allTextContents(), ['鸡腿肉', '250 克', '¥7.50', '米饭', '200 克', '¥0.80']);
  assert.equal(await bubble.locator('.md-table-scroll').evaluate((node) => getComputedStyle(node).overflowX), 'auto');
  assert.equal((await bubble.locator('h3').textContent()).trim(), '成本表');
  await bubble.locator('.md-table .md-copy').click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '食材\t用量\t成本\n鸡腿肉\t250 克\t¥7.50\n米饭\t200 克\t¥0.80');
  await page.screenshot({ path: artifactPath('answer-table.png') });
  await context.close();
});

const HOSTILE = [
  ['script', '<script>window.__pwned = 1</script>'],
  ['img onerror', '<img src=x onerror="window.__pwned = 1">'],
  ['svg', '<svg onload="window.__pwned = 1"></svg>'],
  ['javascript link', '[点我](javascript:window.__pwned=1)'],
  ['data link', '[点我](data:text/html,<script>parent.__pwned=1</script>)'],
  ['entities', '&lt;img src=x onerror="window.__pwned=1"&gt;'],
  ['image trick', '![x](javascript:window.__pwned=1) ![y](x" onerror="window.__pwned=1)'],
];

test('hostile answers run no script and leave no markup behind', async () => {
  const { page, context, consoleLines } = await openChat();
  for (const [label, text] of HOSTILE) {
    const bubble = await askAndWait(page, `第${label}题`, text);
    assert.equal(await bubble.locator('script, img, svg, iframe, [onerror], [onload]').count(), 0, label);
    for (const href of await bubble.locator('a').evaluateAll((links) => links.map((link) => link.getAttribute('href')))) {
      assert.match(href, /^(https?:|mailto:)/, label);
    }
  }
  // Clicking whatever links there are must not run anything either.
  for (const link of await page.locator('[data-testid=answer] a').all()) await link.click({ modifiers: ['Control'] }).catch(() => {});
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});

test('answers of 40,000 blank lines and of one 200,000-character word are shown whole', async () => {
  const { page, context } = await openChat();
  const blank = await askAndWait(page, '空行', '开头' + '\n'.repeat(40_000) + '结尾');
  await blank.getByText('结尾').waitFor();
  assert.match((await blank.textContent()).trim(), /^开头\s*结尾$/);
  const word = await askAndWait(page, '长词', 'a'.repeat(200_000));
  await page.waitForFunction((least) => {
    const answers = document.querySelectorAll('[data-testid=answer]');
    return (answers[answers.length - 1]?.textContent.match(/a/g)?.length ?? 0) >= least;
  }, 200_000, { timeout: 60000 });
  // Drawn in pieces, one block each: only line breaks may stand between them.
  assert.equal((await word.textContent()).replace(/\s/g, ''), 'a'.repeat(200_000));
  await context.close();
});

test('the cost calculator runs from the 工具 page and its result goes into the chat input', async () => {
  const { page, context } = await openChat();
  await page.getByRole('button', { name: /工具/ }).first().click();
  await page.getByTestId('tool-cost-calculator').click();
  await page.getByLabel('单份食材成本').fill('abc');
  await page.getByRole('button', { name: '计算', exact: true }).click();
  assert.equal(await page.getByRole('alert').textContent(), '单份食材成本请填写数字');
  await page.getByLabel('单份食材成本').fill('12');
  await page.getByRole('button', { name: '计算', exact: true }).click();
  await page.getByTestId('tool-result').waitFor();
  assert.match(await page.getByTestId('tool-result').textContent(), /¥40\.00/);
  await page.screenshot({ path: artifactPath('tools-cost.png') });
  await page.getByRole('button', { name: '发送到对话' }).click();
  await page.waitForSelector('[data-testid=chat-view]');
  const input = await page.locator('textarea').inputValue();
  assert.match(input, /^### 成本计算器结果/);
  assert.match(input, /- 建议售价：¥40\.00/);
  await context.close();
});

test("an expert's conversation sends the expert's persona to the provider", async () => {
  const { page, context } = await openChat();
  await page.getByRole('button', { name: /专家/ }).first().click();
  await page.getByTestId('expert-m2-menu').click();
  await page.waitForSelector('[data-testid=chat-view]');
  const before = setup.mock.requests.length;
  await askAndWait(page, '我的菜单怎么调整？', '先看毛利结构。');
  const system = setup.mock.requests[before].body.messages[0].content;
  assert.match(system, /## 🎭 当前专家角色\n你现在是「菜单工程师」，专长：菜单工程 · 定价 · 爆品打造。/);
  assert.equal(await page.getByTestId('chat-expert').textContent(), '菜单工程师');
  // The greeting is not rated.
  assert.equal(await page.locator('[data-testid=message-assistant]').first().locator('[data-testid=feedback]').count(), 0);
  await context.close();
});
