// The real desktop window (WebKitGTK under a virtual display) as the owner
// uses and leaves it: a link in an answer opens in the system's browser while
// the window stays on the page, and closing the window (as a window manager
// asks it to) after an answer ends the program promptly with the answer kept. Needs a display, xdotool and python3:
//   xvfb-run -a -s '-screen 0 1600x1000x24' node --test window_shell.xvfb.mjs (scripts/test runs it)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';
import { providerEnv, startMockProvider, streamedAnswer } from './harness.mjs';
import { sleep, until, withWindow, xdotool } from './window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const LINK = 'https://example.com/koripan-link-check?from=answer';

/** A system whose default browser only writes down the addresses it is given. */
function recordingBrowser() {
  const root = mkdtempSync(join(tmpdir(), 'koripan-browser-'));
  const opened = join(root, 'opened');
  const recorder = join(root, 'record');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(root, 'share/applications'), { recursive: true });
  writeFileSync(
    join(root, 'share/applications/koripan-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(join(root, 'config'), { recursive: true });
  writeFileSync(
    join(root, 'config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=koripan-test-browser.desktop\nx-scheme-handler/https=koripan-test-browser.desktop\n',
  );
  return {
    env: { XDG_CONFIG_HOME: join(root, 'config'), XDG_DATA_DIRS: `${join(root, 'share')}:/usr/share` },
    opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : []),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

/** The screen position of the first pixel drawn in the answers' link colour (#1d5fbf), if any. */
function findLinkOnScreen() {
  const { width, height, data } = PNG.sync.read(execFileSync('import', ['-window', 'root', 'png:-']));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      if (Math.abs(data[at] - 0x1d) < 6 && Math.abs(data[at + 1] - 0x5f) < 6 && Math.abs(data[at + 2] - 0xbf) < 6) {
        return { x, y };
      }
    }
  }
  return null;
}

async function ask(window, mock, question) {
  const asked = mock.requests.length;
  // The composer sits at the bottom of the chat, across its middle.
  xdotool('mousemove', '--window', window.id, 760, 730, 'click', 1);
  xdotool('type', '--delay', 5, question);
  xdotool('key', 'Return');
  await until(() => mock.requests.length > asked, 'the question to reach the provider');
}

const historyRows = (window, sql) =>
  execFileSync('sqlite3', [join(window.data, 'com.koripan.app', 'history.db'), sql], { encoding: 'utf8' }).trim();

test('a link in an answer opens in the system browser and the window stays on the page', async () => {
  const browser = recordingBrowser();
  const mock = await startMockProvider(() => ({
    stream: streamedAnswer(`可以先看 [美团商家后台的经营数据说明与分析入口](${LINK})，再定价。`, 3),
  }));
  try {
    await withWindow({ ...providerEnv(mock), ...browser.env }, async (window) => {
      await ask(window, mock, 'where do I look');
      // The link is clicked once the answer stands still: found at the same
      // place on two screenshots in a row.
      let link = null;
      let before = null;
      await until(
        () => {
          [before, link] = [link, findLinkOnScreen()];
          return link !== null && before !== null && link.x === before.x && link.y === before.y;
        },
        'the answer with its link, standing still',
        30000,
      );
      await sleep(300);
      xdotool('mousemove', link.x + 2, link.y, 'click', 1);
      await until(() => browser.opened().length > 0, 'the browser to be given the link', 15000);
      assert.deepEqual(browser.opened(), [LINK]);
      // Still the app: the next question goes out from the same page.
      await ask(window, mock, 'and then');
    });
  } finally {
    await mock.stop();
    browser.remove();
  }
});

test('closing the window after an answer ends the program promptly and keeps the answer', async () => {
  const answer = `${'营业额拆开看：客流、客单价、复购。'.repeat(20)}结尾标记`;
  const mock = await startMockProvider(() => ({ stream: streamedAnswer(answer, 20), interval: 50 }));
  try {
    await withWindow(providerEnv(mock), async (window) => {
      await ask(window, mock, 'how to read revenue');
      // Closed once the answer has arrived (its last piece comes a second after
      // the first). A close while the answer still streams keeps an empty answer
      // today; that is a fault still open, so this test does not cover it yet.
      await sleep(3000);
      execFileSync('python3', [join(here, 'close_window.py'), window.id]);
      const code = await window.exited(10000);
      assert.equal(code, 0, window.output());
      const saved = historyRows(window, "SELECT content FROM messages WHERE role = 'assistant'");
      assert.ok(saved.endsWith('结尾标记'), `the saved answer: ${saved.slice(-80)}`);
    });
  } finally {
    await mock.stop();
  }
});
