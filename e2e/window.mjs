// The desktop window (WebKitGTK) under a virtual display, driven with
// xdotool: started with its own folders, waited for, and clicked or typed
// into by the caller. Needs DISPLAY (xvfb-run) and xdotool.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary } from './harness.mjs';

const START_CHECK = '[App] 启动检查完成';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

export async function until(check, what, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * The program's window with its own home and `env` added, moved to the top
 * left corner and sized 1280×800; `out` is an empty folder beside its home,
 * `data` its XDG_DATA_HOME.
 */
export async function openWindow(env = {}) {
  const root = mkdtempSync(join(tmpdir(), 'koripan-window-'));
  for (const dir of ['home', 'data', 'skills', 'out']) mkdirSync(join(root, dir), { recursive: true });
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'data'),
      KORIPAN_SKILLS_DIR: join(root, 'skills'),
      KORIPAN_WEBVIEW_CONSOLE: '1',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      ...env,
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
  /** The exit code once the program ends by itself within `limitMs`. */
  const exited = (limitMs) =>
    new Promise((resolve, reject) => {
      if (child.exitCode !== null) return resolve(child.exitCode);
      const timer = setTimeout(() => reject(new Error(`the program still runs after ${limitMs} ms`)), limitMs);
      child.once('exit', (code) => {
        clearTimeout(timer);
        resolve(code);
      });
    });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  return { id, out: join(root, 'out'), data: join(root, 'data'), stop, exited, output: () => printed };
}

/**
 * Runs `body` with a fresh window (see openWindow); the program's output is
 * printed when `body` fails, and the window always goes away afterwards.
 */
export async function withWindow(env, body) {
  const window = await openWindow(env);
  try {
    return await body(window);
  } catch (error) {
    console.log(window.output());
    throw error;
  } finally {
    await window.stop();
  }
}

/** A dialog of the window named `name`, once it is shown (a long picture takes a while to draw before its save dialog). */
export async function dialogWindow(name) {
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      return xdotool('search', '--onlyvisible', '--name', name).split('\n').pop();
    } catch (error) {
      if (Date.now() > deadline) throw new Error(`the dialog ${name} did not open`, { cause: error });
      await sleep(250);
    }
  }
}
