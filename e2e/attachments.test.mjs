// Files in a question, in the browser against `koripan --serve`: a pasted
// screenshot and an attached spreadsheet reach the provider as content parts,
// their chips and thumbnail come back after a reload, and a picture meant for
// a model that cannot see is held with a one-click switch to one that can.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, waitForAnswerTo, withApp } from './harness.mjs';

// A 1×1 PNG, as a screenshot tool would put it on the clipboard.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const CSV = '菜品,销量,单价\n宫保鸡丁,120,38\n水煮鱼,80,58\n';

const setup = withApp({
  reply: () => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: '收到，这是分析。' } }] } }),
  // DeepSeek's default model reads images; SiliconFlow's does not.
  env: (mock) => ({
    DEEPSEEK_API_KEY: 'test-key',
    DEEPSEEK_BASE_URL: mock.baseUrl,
    SILICONFLOW_API_KEY: 'test-key',
    SILICONFLOW_BASE_URL: `${mock.baseUrl}/v1`,
  }),
});

async function pasteScreenshot(page) {
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
    const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
    document.querySelector('textarea').dispatchEvent(event);
  }, PNG);
}

async function attachSheet(page) {
  await page.getByTestId('attach-input').setInputFiles({ name: '销量.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV) });
}

async function waitForUploads(page, count) {
  await page.waitForFunction(
    (n) =>
      document.querySelectorAll('[data-testid=composer-files] [data-testid=attachment-chip]').length === n &&
      !document.querySelector('[data-testid=composer-files]').textContent.includes('正在读取'),
    count,
    { timeout: 15000 },
  );
}

test('a pasted screenshot and an attached sheet reach the provider as parts and stay on the question after a reload', async () => {
  const { page, context, consoleLines } = await setup.openChat();
  await pasteScreenshot(page);
  await attachSheet(page);
  await waitForUploads(page, 2);
  assert.match(await page.getByTestId('composer-files').textContent(), /1×1/);
  assert.match(await page.getByTestId('composer-files').textContent(), /1 个工作表，共 3 行/);

  const before = setup.mock.requests.length;
  await page.fill('textarea', '这两份资料说明什么？');
  await page.keyboard.press('Enter');
  await waitForAnswerTo(page, '这两份资料说明什么？');

  const sent = setup.mock.requests.slice(before).find((request) => request.method === 'POST').body;
  const parts = sent.messages.at(-1).content;
  assert.deepEqual(parts[0], { type: 'text', text: '这两份资料说明什么？' });
  const sheet = parts.find((part) => part.type === 'text' && part.text.startsWith('附件《销量.csv》'));
  assert.ok(sheet, JSON.stringify(parts));
  assert.match(sheet.text, /\| 宫保鸡丁 \| 120 \| 38 \|/);
  const image = parts.find((part) => part.type === 'image_url');
  assert.equal(image.image_url.url, `data:image/png;base64,${PNG}`);

  // The question keeps its chips and thumbnail through a reload (the back end holds the files).
  await page.reload();
  await page.locator('.tasks__list .task__open').first().click();
  const chips = page.getByTestId('message-attachments');
  await chips.waitFor({ timeout: 15000 });
  assert.match(await chips.textContent(), /销量\.csv/);
  await page.waitForSelector('[data-testid=message-attachments] img[src^="data:image/png;base64,"]', { timeout: 15000 });
  await page.getByLabel(/查看大图/).click();
  await page.getByTestId('attachment-viewer').waitFor();
  await page.screenshot({ path: artifactPath('attachments.png') });
  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});

test('a picture for a model that cannot see is held, and one click asks a model that can', async () => {
  const { page, context } = await setup.openChat();
  await page.getByTestId('model-button').click();
  await page.getByRole('option', { name: /硅基流动 · Qwen\/Qwen3-32B/ }).first().click();
  await pasteScreenshot(page);
  await waitForUploads(page, 1);
  const before = setup.mock.requests.length;
  await page.fill('textarea', '图里这道菜怎么定价？');
  await page.keyboard.press('Enter');

  const notice = page.getByTestId('vision-notice');
  await notice.waitFor();
  assert.match(await notice.textContent(), /当前模型不能识别图片/);
  assert.equal(setup.mock.requests.length, before);
  await page.getByTestId('switch-to-vision').click();
  await waitForAnswerTo(page, '图里这道菜怎么定价？');
  const sent = setup.mock.requests.slice(before).find((request) => request.method === 'POST');
  assert.equal(sent.url, '/chat/completions');
  assert.equal(sent.body.model, 'deepseek-flash');
  assert.equal(sent.body.messages.at(-1).content.at(-1).type, 'image_url');
  await context.close();
});
