// Exporting an answer with a wide table from the chat screen, in Chromium
// against `koripan --serve`: the Word file holds a real table, the long picture
// holds the whole answer and the table's full width, paper shows the
// conversation without the frame. The sidebar exports a conversation that is
// not open; picked messages make a long picture of their own.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { test } from 'node:test';
import { strFromU8, unzipSync } from 'fflate';
import { answerReply, DAYS } from './export_fixture.mjs';
import { artifactPath, waitForAnswerTo, withApp } from './harness.mjs';

const QUESTION = '帮我复盘本周各菜品销量';

const setup = withApp({ reply: answerReply });

async function askForTheAnswer(page) {
  await page.fill('textarea', QUESTION);
  await page.keyboard.press('Enter');
  return waitForAnswerTo(page, QUESTION);
}

/** Runs `choose` (the clicks that start an export) and resolves with the downloaded file's bytes. */
async function downloadOf(page, name, choose) {
  const downloaded = page.waitForEvent('download', { timeout: 30000 });
  await choose();
  const download = await downloaded;
  const path = artifactPath(name);
  await download.saveAs(path);
  return { bytes: new Uint8Array(await readFile(path)), suggested: download.suggestedFilename() };
}

/** Chooses an entry of the newest answer's menu and resolves with the downloaded file's bytes. */
function exportFromAnswer(page, entry, name) {
  return downloadOf(page, name, async () => {
    await page.locator('[data-testid=message-assistant]').last().getByRole('button', { name: '更多操作' }).click();
    await page.getByRole('menuitem', { name: entry }).click();
  });
}

/** The rows of the Word document's tables, each row the texts of its cells. */
const tableRows = (xml) =>
  Array.from(xml.matchAll(/<w:tr>([\s\S]*?)<\/w:tr>/g), ([, row]) =>
    Array.from(row.matchAll(/<w:tc>([\s\S]*?)<\/w:tc>/g), ([, cell]) =>
      Array.from(cell.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g), ([, text]) => text).join(''),
    ),
  );

/**
 * A PNG measured in the page: its size, and the last row and the rightmost
 * column that hold anything but the white background.
 */
function measurePicture(page, bytes) {
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context2d = canvas.getContext('2d');
    context2d.drawImage(image, 0, 0);
    const { data } = context2d.getImageData(0, 0, canvas.width, canvas.height);
    let lastRow = 0;
    let lastColumn = 0;
    for (let y = 0; y < canvas.height; y++) {
      for (let x = 0; x < canvas.width; x++) {
        const at = (y * canvas.width + x) * 4;
        if (data[at] < 235 || data[at + 1] < 235 || data[at + 2] < 235) {
          lastRow = Math.max(lastRow, y);
          lastColumn = Math.max(lastColumn, x);
        }
      }
    }
    return { width: canvas.width, height: canvas.height, lastRow, lastColumn };
  }, Buffer.from(bytes).toString('base64'));
}

test('an answer with a wide table exports to Word with a real table', async () => {
  const { page, context } = await setup.openChat();
  await askForTheAnswer(page);
  const { bytes, suggested } = await exportFromAnswer(page, '导出 Word', 'export-answer.docx');
  assert.equal(suggested, `${QUESTION}.docx`);
  const xml = strFromU8(unzipSync(bytes)['word/document.xml']);
  assert.equal(xml.match(/<w:tbl>/g)?.length, 1);
  const rows = tableRows(xml);
  assert.equal(rows.length, 5);
  assert.deepEqual(rows[0], ['菜品', ...DAYS]);
  assert.deepEqual(rows[4].slice(0, 3), ['回锅肉', '132', '176']);
  assert.match(xml, /最后一行：每周一复盘。/);
  await context.close();
});

test('the long picture holds the whole answer and the full width of the table', async () => {
  const { page, context, consoleLines } = await setup.openChat();
  await askForTheAnswer(page);
  const { bytes, suggested } = await exportFromAnswer(page, '导出长图', 'export-answer.png');
  assert.equal(suggested, `${QUESTION}.png`);
  const measured = await measurePicture(page, bytes);
  // Ten numeric columns are wider than a phone-wide sheet: the sheet widens
  // to the table and the picture is drawn at the scale that keeps it 1080 wide.
  assert.equal(measured.width, 1080);
  // The table's right border comes close to the right edge: the sheet's margin
  // only, as beside the text, so the frame around the table is drawn whole.
  assert.ok(measured.lastColumn > measured.width - 60, JSON.stringify(measured));
  assert.ok(measured.lastColumn < measured.width - 16, JSON.stringify(measured));
  // The footer sits at the bottom: the picture ends where the content ends.
  assert.ok(measured.lastRow > measured.height - 60, JSON.stringify(measured));
  // Twelve rows of advice, a five-row table and a title need far more than a screen.
  assert.ok(measured.height > 1000 && measured.height <= 8000, JSON.stringify(measured));
  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});

test('paper: Ctrl+P prints the conversation alone, and the page printed as it is hides the frame', async () => {
  const { page, context } = await setup.openChat();
  await askForTheAnswer(page);
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => {
      window.__printed += 1;
    };
  });
  await page.keyboard.press('Control+P');
  await page.waitForFunction(() => window.__printed === 1);
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.locator('.sidebar').isVisible(), false);
  assert.equal(await page.locator('textarea').isVisible(), false);
  const sheet = page.locator('.print-host .export-sheet');
  assert.equal(await sheet.isVisible(), true);
  assert.match(await sheet.textContent(), new RegExp(`${QUESTION}[\\s\\S]*最后一行：每周一复盘。[\\s\\S]*Koripan 膳策`));
  await writeFile(artifactPath('export-conversation.pdf'), await page.pdf({ format: 'A4' }));

  // Printed from the browser's own menu (no sheet): the page without sidebar, input or buttons.
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  assert.equal(await page.locator('.print-host').count(), 0);
  assert.equal(await page.locator('.sidebar').isVisible(), false);
  assert.equal(await page.locator('textarea').isVisible(), false);
  assert.equal(await page.getByRole('button', { name: '更多操作' }).first().isVisible(), false);
  assert.equal(await page.locator('[data-testid=answer] table').isVisible(), true);
  await page.emulateMedia({ media: 'screen' });
  assert.equal(await page.locator('.sidebar').isVisible(), true);
  await context.close();
});

test('from the sidebar, Word of a conversation that is not open holds its questions and real table', async () => {
  const { page, context } = await setup.openChat();
  await askForTheAnswer(page);
  // Kept by the back end, then read again after a reload: the page holds only its row.
  const deadline = Date.now() + 15000;
  for (;;) {
    const { items } = await setup.app.invoke('list_conversations', { query: QUESTION });
    const stored = items[0] && (await setup.app.invoke('get_conversation', { id: items[0].id }));
    if (stored?.messages[1]?.content.includes('最后一行')) break;
    assert.ok(Date.now() < deadline, JSON.stringify(stored));
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.reload();
  await page.waitForSelector('.tasks__list .task__title', { timeout: 15000 });
  await page.getByRole('button', { name: '新建任务' }).click();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.chat-header-title')?.textContent === '新对话');

  const { bytes, suggested } = await downloadOf(page, 'export-sidebar.docx', async () => {
    await page.getByRole('button', { name: `更多操作：${QUESTION}` }).first().click();
    await page.getByRole('menuitem', { name: '导出 Word' }).click();
  });
  assert.equal(suggested, `${QUESTION}.docx`);
  const xml = strFromU8(unzipSync(bytes)['word/document.xml']);
  assert.match(xml, new RegExp(`问：[\\s\\S]*${QUESTION}[\\s\\S]*<w:tbl>`));
  const rows = tableRows(xml);
  assert.equal(rows.length, 5);
  assert.deepEqual(rows[0], ['菜品', ...DAYS]);
  assert.deepEqual(rows[1].slice(0, 3), ['宫保鸡丁', '33', '44']);
  assert.match(await page.getByTestId('export-status').textContent(), /已保存：/);
  // Exporting did not open it.
  assert.equal(await page.locator('.chat-header-title').textContent(), '新对话');
  await context.close();
});

test('a long picture of two picked messages covers both', async () => {
  const { page, context, consoleLines } = await setup.openChat();
  await askForTheAnswer(page);
  const answerOnly = await measurePicture(page, (await exportFromAnswer(page, '导出长图', 'export-answer-only.png')).bytes);

  await page.getByRole('button', { name: '对话操作' }).click();
  await page.getByRole('menuitem', { name: '选择消息' }).click();
  const bar = page.getByRole('toolbar', { name: '导出所选消息' });
  await page.getByRole('checkbox', { name: '选择这条问题' }).check();
  await page.getByRole('checkbox', { name: '选择这条回答' }).check();
  await bar.getByText('已选 2 条').waitFor();
  const { bytes, suggested } = await downloadOf(page, 'export-picked.png', () =>
    bar.getByRole('button', { name: '导出长图' }).click(),
  );
  assert.equal(suggested, `${QUESTION}.png`);
  const measured = await measurePicture(page, bytes);
  // The wide table in full, as for the answer alone, and the question above it:
  // a taller picture whose content runs to the footer at its bottom.
  assert.equal(measured.width, 1080);
  assert.ok(measured.lastColumn > measured.width - 60, JSON.stringify(measured));
  assert.ok(measured.height > answerOnly.height + 40, JSON.stringify({ measured, answerOnly }));
  assert.ok(measured.lastRow > measured.height - 60, JSON.stringify(measured));

  await page.keyboard.press('Escape');
  assert.equal(await bar.count(), 0);
  assert.equal(await page.getByRole('checkbox').count(), 0);
  assert.deepEqual(consoleLines.filter((line) => line.startsWith('pageerror')), []);
  await context.close();
});
