// The page loads from `koripan --serve` and its start check reaches the back end.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitForConsole, withApp } from './harness.mjs';

const setup = withApp({ provider: false });

test('the page loads, keeps the token out of the address bar and answers the start check', async () => {
  const session = await setup.open();
  // Signed in: a start check that failed through the transport ends signed out.
  await waitForConsole(session, (line) => line === '[App] 启动检查完成: 已登录');
  assert.equal(new URL(session.page.url()).searchParams.get('token'), null);
  assert.equal(await session.page.evaluate(() => sessionStorage.getItem('koripan_serve_token')), setup.app.token);
  await session.context.close();
});
