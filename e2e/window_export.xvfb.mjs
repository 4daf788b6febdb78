// The long picture and the Word file made in the real desktop window
// (WebKitGTK under a virtual display), saved through the window's own save
// dialog: the picture is checked by its size and by where its content ends (a table cut off runs into the edge), and kept in artifacts/ to be
// looked at. Needs a display and xdotool:
//   xvfb-run -a -s '-screen 0 1600x1000x24' node --test window_export.xvfb.mjs (scripts/test runs it)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { strFromU8, unzipSync } from 'fflate';
import { PNG } from 'pngjs';
import { answerReply } from './export_fixture.mjs';
import { artifactPath, providerEnv, startMockProvider } from './harness.mjs';
import { dialogWindow, sleep, until, withWindow, xdotool } from './window.mjs';

/** Size of a PNG, and the last row and column holding anything but the white background. */
function inkExtent(bytes) {
  const { width, height, data } = PNG.sync.read(Buffer.from(bytes));
  let lastRow = 0;
  let lastColumn = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      if (data[at] < 235 || data[at + 1] < 235 || data[at + 2] < 235) {
        lastRow = Math.max(lastRow, y);
        lastColumn = Math.max(lastColumn, x);
      }
    }
  }
  return { width, height, lastRow, lastColumn };
}

const screenshot = (name) => execFileSync('import', ['-window', 'root', artifactPath(name)]);

/** Picks an entry of the conversation menu (top right of the chat header) and saves through the dialog. */
async function exportThroughDialog(window, entryIndex, path, shot) {
  xdotool('mousemove', '--window', window.id, 1193, 28, 'click', 1);
  await sleep(700);
  screenshot(`${shot}-menu.png`);
  xdotool('mousemove', '--window', window.id, 1100, 67 + entryIndex * 33, 'click', 1);
  // The save dialog takes a whole path in its name field.
  const dialog = await dialogWindow('保存文件');
  await sleep(700);
  screenshot(`${shot}-dialog.png`);
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', 5, path);
  xdotool('key', 'Return');
  await until(() => existsSync(path), `${path} to be written`, 60000);
  await sleep(500);
  return readFileSync(path);
}

/** A fresh window where the question is asked and answered, then one export of it through the dialog. */
async function exportInFreshWindow(mock, entryIndex, fileName, shot) {
  return withWindow(providerEnv(mock), async (window) => {
    const asked = mock.requests.length;
    // The composer sits at the bottom of the chat, across its middle.
    xdotool('mousemove', '--window', window.id, 760, 730, 'click', 1);
    xdotool('type', '--delay', 5, 'weekly sales review');
    xdotool('key', 'Return');
    await until(() => mock.requests.length > asked, 'the question to reach the provider');
    await sleep(3000);
    screenshot(`${shot}-answer.png`);
    return exportThroughDialog(window, entryIndex, join(window.out, fileName), shot);
  });
}

test('a conversation exported in the real window: Word and a long picture through the save dialog', async () => {
  const mock = await startMockProvider(answerReply);
  try {
    const word = await exportInFreshWindow(mock, 0, 'review.docx', 'window-export-word');
    const xml = strFromU8(unzipSync(new Uint8Array(word))['word/document.xml']);
    assert.equal(xml.match(/<w:tbl>/g)?.length, 1);
    assert.match(xml, /weekly sales review[\s\S]*宫保鸡丁/);

    const picture = await exportInFreshWindow(mock, 1, 'review.png', 'window-export-image');
    writeFileSync(artifactPath('window-export-long.png'), picture);
    const measured = inkExtent(picture);
    assert.equal(measured.width, 1080);
    assert.ok(measured.height > 1000 && measured.height <= 8000, JSON.stringify(measured));
    // The wide table is whole: its frame reaches near the right edge, and
    // nothing touches the edge itself (a table cut off runs into it).
    assert.ok(measured.lastColumn > measured.width - 60, JSON.stringify(measured));
    assert.ok(measured.lastColumn < measured.width - 16, JSON.stringify(measured));
    // The footer sits at the bottom: the picture ends where the content ends.
    assert.ok(measured.lastRow > measured.height - 60, JSON.stringify(measured));
  } finally {
    await mock.stop();
  }
});
