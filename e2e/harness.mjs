// Shared helpers for the browser end-to-end tests: the app in loopback mode
// with a throw-away home folder, a mock chat-completion provider, and Debian's
// Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const binary = process.env.KORIPAN_BINARY ?? resolve(here, '../build/koripan');
export const artifactsDir = resolve(here, 'artifacts');

/** Path for a test artifact (screenshots); the folder is not committed. */
export function artifactPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

/**
 * Starts `koripan --serve` with its own HOME, XDG_DATA_HOME and skills folder.
 * `env` adds or overrides variables (for example DEEPSEEK_API_KEY and
 * DEEPSEEK_BASE_URL pointing at a mock provider). Provider keys of the
 * surrounding environment never leak in. `keyring` keeps the session bus so
 * the app reaches the Secret Service; `root` reuses an earlier app's folders.
 */
export async function startApp({
  env = {},
  root = mkdtempSync(join(tmpdir(), 'koripan-e2e-')),
  keyring = false,
} = {}) {
  const home = join(root, 'home');
  const dataHome = join(root, 'data');
  const skills = join(root, 'skills');
  for (const dir of [home, dataHome, skills]) mkdirSync(dir, { recursive: true });
  const childEnv = { ...process.env };
  for (const name of Object.keys(childEnv)) {
    if (/^(DEEPSEEK|DASHSCOPE|SILICONFLOW)_/.test(name) || name === 'KORIPAN_SERVE_TOKEN') delete childEnv[name];
  }
  // Keys saved by a test never reach the desktop's own keyring; only a test
  // that asks (inside its own D-Bus session) gets the Secret Service.
  if (!keyring) delete childEnv.DBUS_SESSION_BUS_ADDRESS;
  Object.assign(childEnv, { HOME: home, XDG_DATA_HOME: dataHome, KORIPAN_SKILLS_DIR: skills }, env);

  const child = spawn(binary, ['--serve', '--port', '0'], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  const ready = new Promise((resolveReady, rejectReady) => {
    let buffered = '';
    const timer = setTimeout(() => rejectReady(new Error(`no ready line; output:\n${output.join('')}`)), 15000);
    child.stdout.on('data', (chunk) => {
      const text = chunk.toString('utf8');
      output.push(text);
      buffered += text;
      const match = buffered.match(/🌐 .*(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9A-Za-z%._~-]+))\r?\n/);
      if (match) {
        clearTimeout(timer);
        resolveReady({ url: match[1], port: Number(match[2]), token: decodeURIComponent(match[3]) });
      }
    });
    child.stderr.on('data', (chunk) => output.push(chunk.toString('utf8')));
    child.on('exit', (code) => {
      clearTimeout(timer);
      rejectReady(new Error(`koripan exited with ${code}; output:\n${output.join('')}`));
    });
  });
  const { url, port, token } = await ready;
  const origin = `http://127.0.0.1:${port}`;
  return {
    url,
    port,
    token,
    pid: child.pid,
    origin,
    root,
    home,
    dataHome,
    skills,
    output,
    /** Calls a command through the loopback transport, as the page does. */
    async invoke(command, args = {}) {
      const response = await fetch(`${origin}/ipc/${command}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`${response.status}: ${text}`);
      return text === '' ? null : JSON.parse(text);
    },
    /** Stops the app; `keepFiles` leaves its folders for a restart. */
    async stop({ keepFiles = false } = {}) {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      if (!keepFiles) rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * A mock OpenAI-compatible provider on 127.0.0.1. `reply(requestBody)` returns
 * { status, body } (body an object or a string); by default it answers 200
 * with a fixed Markdown answer. Every request body is recorded in `requests`.
 */
export async function startMockProvider(reply) {
  const requests = [];
  let handler =
    reply ??
    (() => ({
      status: 200,
      body: {
        choices: [{ message: { role: 'assistant', content: '## 建议\n\n**第一步**：先确认客单价。' } }],
        usage: { total_tokens: 42 },
      },
    }));
  const server = createServer((req, res) => {
    let data = '';
    req.on('data', (chunk) => (data += chunk));
    req.on('end', async () => {
      let parsed = null;
      try {
        parsed = JSON.parse(data);
      } catch {
        parsed = data;
      }
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: parsed });
      const { status = 200, body = '', stream, interval = 0, firstDelay = 0 } = await handler(parsed, req);
      if (stream) {
        // A streamed answer: the pieces of an event stream, `interval` ms apart.
        res.writeHead(status, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        let closed = false;
        res.on('close', () => (closed = true));
        await new Promise((r) => setTimeout(r, firstDelay));
        for (const piece of stream) {
          if (closed) return;
          res.write(piece);
          if (interval > 0) await new Promise((r) => setTimeout(r, interval));
        }
        res.end();
        return;
      }
      res.writeHead(status, { 'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}`,
    requests,
    setReply(next) {
      handler = next;
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}

/**
 * An answer as a provider streams it: `text` cut into `pieces` content chunks
 * (server-sent events), then the usage chunk and [DONE]; `done: false` leaves
 * the stream open-ended (for a provider that stalls).
 */
export function streamedAnswer(text, pieces = 10, { done = true } = {}) {
  const characters = Array.from(text);
  const size = Math.max(1, Math.ceil(characters.length / pieces));
  const events = [];
  for (let i = 0; i < characters.length; i += size) {
    const content = characters.slice(i, i + size).join('');
    events.push(`data: ${JSON.stringify({ object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`);
  }
  if (done) {
    events.push(`data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 100, completion_tokens: characters.length, total_tokens: 100 + characters.length } })}\n\n`);
    events.push('data: [DONE]\n\n');
  }
  return events;
}

/** Environment that points the default model (deepseek-v3) at a mock provider. */
export function providerEnv(mock) {
  return { DEEPSEEK_API_KEY: 'test-key', DEEPSEEK_BASE_URL: mock.baseUrl };
}

/** Headless Debian Chromium, with the flags this closed network needs. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/** Resolves once a console line of the page satisfies `predicate` (seen before or after the call). */
export async function waitForConsole(session, predicate, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const line = session.consoleLines.find(predicate);
    if (line !== undefined) return line;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no matching console line; saw:\n${session.consoleLines.join('\n')}`);
}

/** A fresh page of the app, sized like the desktop window, with the clipboard allowed. */
export async function openApp(browser, app, { width = 1280, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.goto(app.url);
  return { page, context, consoleLines };
}

/**
 * The app in Chromium, by default behind a mock provider: `reply` answers the
 * provider's requests (see startMockProvider), `env(mock)` gives the app's
 * variables (the default points the default model at the mock), `provider:
 * false` runs the app without one. `start()` brings all up, `stop()` takes it
 * down; `mock`, `app` and `browser` are set in between.
 */
export function appInBrowser({ provider = true, reply, env = providerEnv } = {}) {
  const stack = {
    mock: null,
    app: null,
    browser: null,
    async start() {
      if (provider) stack.mock = await startMockProvider(reply);
      stack.app = await startApp({ env: provider ? env(stack.mock) : {} });
      stack.browser = await launchBrowser();
    },
    /** Stops the app and starts it again on the same folders, as after a restart of the program. */
    async restartApp() {
      const { root } = stack.app;
      await stack.app.stop({ keepFiles: true });
      stack.app = await startApp({ env: provider ? env(stack.mock) : {}, root });
    },
    async stop() {
      await stack.browser?.close();
      await stack.app?.stop();
      await stack.mock?.stop();
    },
    /** A fresh page of the app (see openApp). */
    open: (options) => openApp(stack.browser, stack.app, options),
    /** A fresh page once the chat screen shows. */
    async openChat(options) {
      const session = await stack.open(options);
      await session.page.waitForSelector('[data-testid=chat-view]', { timeout: 15000 });
      return session;
    },
  };
  return stack;
}

/** appInBrowser for the tests of one file: started before them, stopped after them. */
export function withApp(options) {
  const stack = appInBrowser(options);
  before(() => stack.start());
  after(() => stack.stop());
  return stack;
}

/**
 * Waits until the newest question on the page is `question` and its answer is
 * shown; resolves to that answer. (The page keeps only the newest messages, so
 * counting answers does not tell a new one.)
 */
export async function waitForAnswerTo(page, question, { timeout = 30000 } = {}) {
  await page.waitForFunction(
    (asked) => {
      const questions = document.querySelectorAll('[data-testid=message-user]');
      const last = questions[questions.length - 1];
      return last?.textContent.includes(asked) && last.nextElementSibling?.querySelector('[data-testid=answer]');
    },
    question,
    { timeout },
  );
  return page.locator('[data-testid=answer]').last();
}
