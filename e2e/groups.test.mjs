// Sending an answer to a work group: the old tab's address moves to the back
// end, the group is tested from 设置 → 群通知, and an answer with a long table
// reaches a mock WeChat Work robot as numbered markdown_v2 parts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, startMockProvider, waitForAnswerTo, withApp } from './harness.mjs';

const KEY = '693a91f6-7b2c-4bc4-97a0-0ec2f1a5a3f9';

// A dish table long enough for two WeChat Work messages (4,096 bytes each).
const rows = Array.from({ length: 120 }, (_, i) => `| 招牌红烧肉第${i + 1}号 | ${100 + i} | 6${i % 10}% |`);
const answerText = ['## 本周菜品分析', '', '| 菜品 | 销量 | 毛利率 |', '|---|---:|---:|', ...rows].join('\n');

const setup = withApp({
  reply: () => ({
    status: 200,
    body: { choices: [{ message: { role: 'assistant', content: answerText } }], usage: { total_tokens: 42 } },
  }),
});

test('an answer goes to a WeChat Work group in numbered parts, tables cut only between rows', async () => {
  const robot = await startMockProvider(() => ({ status: 200, body: { errcode: 0, errmsg: 'ok' } }));
  try {
    const url = `${robot.baseUrl}/cgi-bin/webhook/send?key=${KEY}`;
    // The old settings tab kept this address in browser storage; the next start moves it.
    const { page, context } = await setup.openChat();
    await page.evaluate((address) => {
      localStorage.setItem('koripan_wechat_config', JSON.stringify({ enabled: true, webhookUrl: address }));
    }, url);
    await page.reload();
    await page.waitForSelector('[data-testid=chat-view]', { timeout: 15000 });
    await page.locator('.user-corner__button').click();
    await page.getByRole('button', { name: /系统设置/ }).click();
    await page.getByRole('tab', { name: /群通知/ }).click();
    const row = page.getByTestId('group-row');
    await row.waitFor({ timeout: 15000 });
    assert.match(await row.textContent(), /企业微信企业微信群127\.0\.0\.1:\d+ …a3f9/);
    assert.equal(await page.evaluate(() => localStorage.getItem('koripan_wechat_config')), null);

    await row.getByRole('button', { name: /发送测试消息/ }).click();
    await row.getByText('✓ 连接成功').waitFor();
    assert.deepEqual(robot.requests[0].body, { msgtype: 'text', text: { content: '🔗 Koripan 膳策 连接测试成功' } });
    await page.screenshot({ path: artifactPath('settings-groups.png') });

    await context.close();

    const session = await setup.openChat();
    await session.page.fill('textarea', '本周哪些菜该下架？');
    await session.page.keyboard.press('Enter');
    await waitForAnswerTo(session.page, '本周哪些菜该下架？');
    const answer = session.page.locator('[data-testid=message-assistant]').last();
    await answer.getByRole('button', { name: '📤 发送到群' }).click();
    await answer.getByRole('button', { name: '企业微信 · 企业微信群' }).click();
    const summary = await answer.getByTestId('group-send-summary').textContent();
    const count = Number(summary.match(/将以 (\d+) 条消息发送到「企业微信群」/)[1]);
    assert.ok(count >= 2, summary);
    await answer.getByRole('button', { name: '发送', exact: true }).click();
    const result = answer.getByTestId('group-send-result');
    await result.waitFor({ timeout: 15000 });
    assert.equal(await result.textContent(), `✓ 已发送到「企业微信群」，共 ${count} 条`);
    await session.page.screenshot({ path: artifactPath('send-to-group.png') });

    const parts = robot.requests.slice(1);
    assert.equal(parts.length, count);
    const sentRows = [];
    parts.forEach((request, i) => {
      assert.equal(request.url, `/cgi-bin/webhook/send?key=${KEY}`);
      assert.equal(request.body.msgtype, 'markdown_v2');
      const content = request.body.markdown_v2.content;
      assert.ok(Buffer.byteLength(content) <= 4096, `part ${i + 1}: ${Buffer.byteLength(content)} bytes`);
      assert.ok(content.startsWith(`### 本周哪些菜该下架？（${i + 1}/${count}）`), content.slice(0, 40));
      const partRows = content.split('\n').filter((line) => line.startsWith('| 招牌'));
      if (partRows.length > 0) {
        assert.ok(content.includes('| 菜品 | 销量 | 毛利率 |\n|---|---:|---:|'), `part ${i + 1} lost the table header`);
      }
      sentRows.push(...partRows);
    });
    assert.deepEqual(sentRows, rows);
    assert.ok(!(await session.page.content()).includes(KEY));
    await session.context.close();
  } finally {
    await robot.stop();
  }
});
