// The long picture and the Word file made in the real desktop window
// (WebKitGTK under a virtual display), saved through the window's own save
// dialog: the picture is checked by its size, and kept in artifacts/ to be
// looked at. Needs a display and xdotool:
//   xvfb-run -a -s '-screen 0 1600x1000x24' node --test window_export.xvfb.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { strFromU8, unzipSync } from 'fflate';
import { answerReply, pngSize } from './export_fixture.mjs';
import { artifactPath, binary, providerEnv, startMockProvider } from './harness.mjs';

const START_CHECK = '[App] 启动检查完成';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

async function until(check, what, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The window with its own home, behind a mock provider. */
async function openWindow(mock) {
  const root = mkdtempSync(join(tmpdir(), 'koripan-wexport-'));
  for (const dir of ['home', 'data', 'skills', 'out']) mkdirSync(join(root, dir), { recursive: true });
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'data'),
      KORIPAN_SKILLS_DIR: join(root, 'skills'),
      KORIPAN_WEBVIEW_CONSOLE: '1',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      ...providerEnv(mock),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  child.stdout.on('data', (chunk) => (printed += chunk));
  child.stderr.on('data', (chunk) => (printed += chunk));
  await until(() => printed.includes(START_CHECK), 'the start check', 60000);
  await sleep(1500);
  const id = xdotool('search', '--sync', '--onlyvisible', '--pid', child.pid).split('\n').pop();
  xdotool('windowmove', '--sync', id, 0, 0);
  xdotool('windowsize', '--sync', id, 1280, 800);
  xdotool('windowfocus', '--sync', id);
  await sleep(500);
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  return { id, out: join(root, 'out'), stop, output: () => printed };
}

const screenshot = (name) => execFileSync('import', ['-window', 'root', artifactPath(name)]);

/** Picks an entry of the conversation menu (top right of the chat header) and saves through the dialog. */
async function exportThroughDialog(window, entryIndex, path, shot) {
  xdotool('mousemove', '--window', window.id, 1212, 28, 'click', 1);
  await sleep(700);
  screenshot(`${shot}-menu.png`);
  xdotool('mousemove', '--window', window.id, 1160, 62 + entryIndex * 31, 'click', 1);
  // The save dialog takes a whole path in its name field.
  await sleep(2500);
  screenshot(`${shot}-dialog.png`);
  xdotool('key', '--clearmodifiers', 'ctrl+a');
  xdotool('type', '--delay', 5, path);
  xdotool('key', 'Return');
  await until(() => existsSync(path), `${path} to be written`, 60000);
  await sleep(500);
  return readFileSync(path);
}

test('a conversation exported in the real window: Word and a long picture through the save dialog', async () => {
  const mock = await startMockProvider(answerReply);
  const window = await openWindow(mock);
  try {
    // The composer sits at the bottom of the chat, across its middle.
    xdotool('mousemove', '--window', window.id, 760, 730, 'click', 1);
    xdotool('type', '--delay', 5, 'weekly sales review');
    xdotool('key', 'Return');
    await until(() => mock.requests.length > 0, 'the question to reach the provider');
    await sleep(3000);
    screenshot('window-export-answer.png');

    const word = await exportThroughDialog(window, 0, join(window.out, 'review.docx'), 'window-export-word');
    const xml = strFromU8(unzipSync(new Uint8Array(word))['word/document.xml']);
    assert.equal(xml.match(/<w:tbl>/g)?.length, 1);
    assert.match(xml, /weekly sales review[\s\S]*宫保鸡丁/);

    const picture = await exportThroughDialog(window, 1, join(window.out, 'review.png'), 'window-export-image');
    copyFileSync(join(window.out, 'review.png'), artifactPath('window-export-long.png'));
    const { width, height } = pngSize(picture);
    assert.equal(width, 1080);
    assert.ok(height > 1000 && height <= 8000, `${width}×${height}`);
  } catch (error) {
    console.log(window.output());
    throw error;
  } finally {
    await window.stop();
    await mock.stop();
  }
});
