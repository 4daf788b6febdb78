// The page loads from `koripan --serve` and its start check reaches the back end.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openApp, startApp, waitForConsole } from './harness.mjs';

let app;
let browser;
before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test('the page loads, keeps the token out of the address bar and answers the start check', async () => {
  const session = await openApp(browser, app);
  // Signed in: a start check that failed through the transport ends signed out.
  await waitForConsole(session, (line) => line === '[App] 启动检查完成: 已登录');
  assert.equal(new URL(session.page.url()).searchParams.get('token'), null);
  assert.equal(await session.page.evaluate(() => sessionStorage.getItem('koripan_serve_token')), app.token);
  await session.context.close();
});
