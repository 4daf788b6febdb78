// Menu engineering on the 工具 page in Chromium against `koripan --serve`: a
// POS sales export and a cost card picked as files, the matrix chart and the
// table drawn from them, and the analysis sent into a conversation.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, withApp } from './harness.mjs';

const setup = withApp({
  reply: () => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: '好的' } }] } }),
});

// A summary export as the POS writes it: title rows, the header, a total row.
const SALES =
  '\uFEFF菜品销售统计\n【2026/11/01-2026/11/30】\n菜品名称,菜品大类,销售数量,赠送数量,销售额\n' +
  '宫保鸡丁,热菜,100,5,3610\n酸菜鱼,热菜,50,,3400\n水煮鱼,热菜,20,,1760\n拍黄瓜,凉菜,60,,720\n炒青菜,素菜,10,,180\n米饭,主食,80,,160\n' +
  '合计,,320,5,9830\n';
const COSTS = '菜品名称,单份成本\n宫保鸡丁,12\n酸菜鱼,20\n水煮鱼,30\n拍黄瓜,3\n炒青菜,6\n酸辣汤,5\n';

test('the 工具 page reads a sales export and a cost card, draws the matrix and sends it into the chat', async () => {
  const { page, context } = await setup.openChat();
  await page.getByRole('button', { name: /工具/ }).first().click();
  await page.getByTestId('tool-menu-matrix').click();
  await page.getByTestId('menu-sales-file').setInputFiles({ name: '11月销售.csv', mimeType: 'text/csv', buffer: Buffer.from(SALES) });
  await page.getByTestId('menu-cost-file').setInputFiles({ name: '成本卡.csv', mimeType: 'text/csv', buffer: Buffer.from(COSTS) });
  await page.getByRole('button', { name: '开始分析' }).click();

  const chart = page.getByTestId('menu-chart');
  await chart.waitFor();
  assert.equal(await page.getByTestId('menu-chart-dot').count(), 5);
  assert.equal(await page.getByTestId('menu-chart-cut').count(), 2);
  for (const label of ['明星(高利高销)', '耕牛(高利低销)', '谜题(低利高销)', '瘦狗(低利低销)']) {
    assert.equal(await chart.getByText(label, { exact: true }).count(), 1, label);
  }
  const rows = page.getByTestId('menu-table').locator('tbody tr');
  assert.equal(await rows.count(), 5);
  // 宫保鸡丁: 95 paid portions, 3610 ÷ 95 = 38, margin 26, under the mean margin 6690 ÷ 235 = 28.47: a puzzle.
  assert.match(await rows.first().textContent(), /^宫保鸡丁热菜95¥3610\.00¥38\.00¥12\.00¥26\.00/);
  assert.match(await page.getByTestId('menu-result').textContent(), /统计期间 2026-11-01 至 2026-11-30/);
  await page.getByText(/没有成本、未参与分析的菜（1）/).waitFor();
  await page.getByText(/成本表中没有销量的菜：酸辣汤/).waitFor();
  await chart.screenshot({ path: artifactPath('menu-matrix-chart.png') });

  await page.getByTestId('menu-result').getByRole('button', { name: '发送到对话' }).click();
  await page.waitForSelector('[data-testid=chat-view]');
  const input = await page.locator('textarea').inputValue();
  assert.match(input, /统计期间：2026-11-01 至 2026-11-30/);
  assert.match(input, /\| 宫保鸡丁 \| 谜题\(低利高销\) \| 95 \| ¥38\.00 \| ¥12\.00 \| ¥26\.00 \|/);
  await context.close();
});
