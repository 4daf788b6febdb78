// Menu engineering in Chromium against `koripan --serve`: on the 工具 page, a
// POS sales export and a cost card picked as files, the matrix chart and the
// table drawn from them, and the analysis sent into a conversation; in chat,
// the same files attached to a question and analysed through the model's
// tool call, its step showing the chart.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, streamedAnswer, waitForAnswerTo, withApp } from './harness.mjs';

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

// A streamed completion that asks for one call of `name`, as DeepSeek sends it.
function streamedToolCall(id, name, args) {
  const call = { index: 0, id, type: 'function', function: { name, arguments: JSON.stringify(args) } };
  return [
    `data: ${JSON.stringify({ choices: [{ index: 0, delta: { role: 'assistant', tool_calls: [call] }, finish_reason: null }] })}\n\n`,
    `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] })}\n\n`,
    'data: [DONE]\n\n',
  ];
}

test('a question carrying the sales export and the cost card runs the analysis as a tool, its step drawing the chart', async () => {
  const ADVICE = '宫保鸡丁销量最高但毛利偏低，建议微调价格。';
  // The model calls analyze_menu on the attachments it is offered, then answers.
  setup.mock.setReply((body) => {
    const offered = body.tools?.find((tool) => tool.function.name === 'analyze_menu');
    if (!offered) return { status: 200, body: { choices: [{ message: { role: 'assistant', content: '好的' } }] } };
    if (body.messages.some((message) => message.role === 'tool')) return { stream: streamedAnswer(ADVICE, 3) };
    const [sales, costs] = offered.function.parameters.properties.sales.items.enum;
    return { stream: streamedToolCall('call_menu_1', 'analyze_menu', { sales: [sales], costs }) };
  });
  const { page, context, consoleLines } = await setup.openChat();
  await page.getByTestId('attach-input').setInputFiles([
    { name: '11月销售.csv', mimeType: 'text/csv', buffer: Buffer.from(SALES) },
    { name: '成本卡.csv', mimeType: 'text/csv', buffer: Buffer.from(COSTS) },
  ]);
  await page.waitForFunction(
    () =>
      document.querySelectorAll('[data-testid=composer-files] [data-testid=attachment-chip]').length === 2 &&
      !document.querySelector('[data-testid=composer-files]').textContent.includes('正在读取'),
    null,
    { timeout: 15000 },
  );
  const before = setup.mock.requests.length;
  await page.fill('textarea', '帮我看看哪些菜该调整');
  await page.keyboard.press('Enter');
  const answer = await waitForAnswerTo(page, '帮我看看哪些菜该调整');
  assert.equal((await answer.textContent()).trim(), ADVICE);

  // The second request carries the analysis the code made, answering the model's call.
  const sent = setup.mock.requests.slice(before).filter((request) => request.method === 'POST');
  assert.equal(sent.length, 2);
  const [call, result] = sent[1].body.messages.slice(-2);
  assert.equal(call.tool_calls[0].function.name, 'analyze_menu');
  assert.equal(result.role, 'tool');
  assert.equal(result.tool_call_id, 'call_menu_1');
  const analysis = JSON.parse(result.content);
  assert.deepEqual(
    Object.fromEntries(analysis.dishes.map((dish) => [dish.name, dish.quadrant])),
    { 宫保鸡丁: 'puzzle', 酸菜鱼: 'star', 水煮鱼: 'plowhorse', 拍黄瓜: 'puzzle', 炒青菜: 'dog' },
  );
  assert.equal(analysis.dishes.find((dish) => dish.name === '宫保鸡丁').contributionMargin, 26);
  assert.deepEqual(analysis.period, ['2026-11-01', '2026-11-30']);

  // The folded steps open on the analysis: its line names the files and the quadrants, its chart a dot per dish.
  const message = page.getByTestId('message-assistant').last();
  await message.locator('.thinking-toggle').click();
  const step = message.locator('[data-testid=thinking-done] li').filter({ hasText: '菜单工程矩阵' });
  assert.match(
    await step.locator('.thinking-step-content').textContent(),
    /^《11月销售\.csv》，成本《成本卡\.csv》 → 5 道菜：明星\(高利高销\) 1 · 耕牛\(高利低销\) 1 · 谜题\(低利高销\) 2 · 瘦狗\(低利低销\) 1/,
  );
  const chart = step.getByTestId('menu-chart');
  await chart.waitFor();
  assert.equal(await chart.getByTestId('menu-chart-dot').count(), 5);
  assert.equal(await chart.getByTestId('menu-chart-cut').count(), 2);
  const names = await chart.locator('circle title').allTextContents();
  for (const dish of ['宫保鸡丁', '酸菜鱼', '水煮鱼', '拍黄瓜', '炒青菜']) {
    assert.ok(names.some((name) => name.startsWith(`${dish}：`)), `${dish} in ${names}`);
  }
  for (const label of ['明星(高利高销)', '耕牛(高利低销)', '谜题(低利高销)', '瘦狗(低利低销)']) {
    assert.equal(await chart.getByText(label, { exact: true }).count(), 1, label);
  }
  await step.screenshot({ path: artifactPath('menu-chat-step.png') });
  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});
