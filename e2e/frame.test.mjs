// The signed-in frame, the login screen and the webhook test, in Chromium
// against `koripan --serve`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, startMockProvider, waitForConsole, withApp } from './harness.mjs';

const setup = withApp({ provider: false });

async function openSignedIn() {
  if (!(await setup.app.invoke('get_app_state')).is_authenticated) {
    await setup.app.invoke('login', { request: { email: 'user@koripan.local', password: '' } });
  }
  const session = await setup.open();
  await waitForConsole(session, (line) => line.startsWith('[App] 启动检查完成'));
  await session.page.getByRole('complementary', { name: '侧边栏' }).waitFor();
  return session;
}

function pageErrors(session) {
  return session.consoleLines.filter((line) => line.startsWith('pageerror:'));
}

async function signOut(page) {
  await page.locator('.user-corner__button').click();
  await page.getByRole('dialog', { name: '用户信息' }).getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
}

test('a wrong password shows "密码错误" and the local account signs back in', async () => {
  await setup.app.invoke('register', { request: { email: 'boss@noodles.cn', password: 'correct-horse', name: '老板' } });
  const session = await openSignedIn();
  const { page } = session;
  await signOut(page);
  // Signing out ends the saved session in the back end too.
  assert.equal((await setup.app.invoke('get_app_state')).is_authenticated, false);

  await page.getByLabel('邮箱地址').fill('boss@noodles.cn');
  await page.getByLabel('密码', { exact: true }).fill('wrong-password');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '登 录' }).click();
  await page.getByRole('alert').getByText('密码错误').waitFor();
  assert.equal(await page.getByRole('heading', { name: '欢迎回来' }).isVisible(), true);
  assert.equal(await page.getByLabel('邮箱地址').inputValue(), 'boss@noodles.cn');
  await page.screenshot({ path: artifactPath('login.png') });

  await page.getByRole('button', { name: /使用本机账户登录/ }).click();
  await page.getByRole('complementary', { name: '侧边栏' }).waitFor();
  const state = await setup.app.invoke('get_app_state');
  assert.equal(state.is_authenticated, true);
  assert.equal(state.current_user.email, 'user@koripan.local');
  assert.equal(await page.locator('.user-corner__name').textContent(), 'user');

  // The right password for a registered account works as well.
  await signOut(page);
  await page.getByLabel('邮箱地址').fill('boss@noodles.cn');
  await page.getByLabel('密码', { exact: true }).fill('correct-horse');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '登 录' }).click();
  await page.getByRole('complementary', { name: '侧边栏' }).waitFor();
  assert.equal((await setup.app.invoke('get_app_state')).current_user.email, 'boss@noodles.cn');

  assert.deepEqual(pageErrors(session), []);
  await session.context.close();
});

test('tasks are created, searched, switched and deleted from the sidebar', async () => {
  const session = await openSignedIn();
  const { page } = session;
  const sidebar = page.getByRole('complementary', { name: '侧边栏' });
  const rows = sidebar.locator('.task__open');

  await sidebar.getByText('暂无任务记录').waitFor();
  for (const name of ['午市备菜', '望京店选址评估', '外卖菜单调整']) {
    await sidebar.getByRole('button', { name: '新建任务' }).click();
    await sidebar.getByPlaceholder('输入任务名称...').fill(name);
    await page.keyboard.press('Enter');
  }
  await sidebar.getByRole('button', { name: '新建任务' }).click();
  await sidebar.getByRole('button', { name: '创建' }).click();
  assert.deepEqual(await sidebar.locator('.task__title').allTextContents(), ['新对话', '外卖菜单调整', '望京店选址评估', '午市备菜']);
  assert.equal(await sidebar.locator('.task--active .task__title').textContent(), '新对话');
  assert.equal(await sidebar.locator('.tasks__count').textContent(), '4');
  assert.deepEqual(await sidebar.locator('.task__meta').allTextContents(), ['今天', '今天', '今天', '今天']);

  // The search asks the back end, which keeps the conversations.
  await sidebar.getByPlaceholder('搜索任务').fill('选址');
  await sidebar.getByRole('list', { name: '搜索结果' }).waitFor();
  assert.deepEqual(await sidebar.locator('.task__title').allTextContents(), ['望京店选址评估']);
  await rows.first().click();
  assert.equal(await sidebar.locator('.task--active .task__title').textContent(), '望京店选址评估');
  await page.locator('.chat').getByText('望京店选址评估').first().waitFor();
  await sidebar.getByPlaceholder('搜索任务').fill('');
  assert.equal(await rows.count(), 4);

  // Deleting the active task asks nothing, activates the first remaining one
  // and can be undone for a few seconds.
  let dialogs = 0;
  page.on('dialog', (dialog) => {
    dialogs += 1;
    void dialog.dismiss();
  });
  await sidebar.locator('.task--active').hover();
  await sidebar.getByRole('button', { name: '更多操作：望京店选址评估' }).click();
  await sidebar.getByRole('menuitem', { name: '删除' }).click();
  assert.deepEqual(await sidebar.locator('.task__title').allTextContents(), ['新对话', '外卖菜单调整', '午市备菜']);
  await sidebar.getByRole('status').getByText('已删除「望京店选址评估」').waitFor();
  assert.equal(await sidebar.locator('.task--active .task__title').textContent(), '新对话');
  assert.equal(dialogs, 0);

  // Navigation shows each page under its title.
  await sidebar.getByRole('button', { name: /专家/ }).click();
  assert.equal(await page.locator('.frame__title').textContent(), '专家中心');
  await sidebar.getByRole('button', { name: /技能/ }).click();
  assert.equal(await page.locator('.frame__title').textContent(), '技能库');
  await sidebar.getByRole('button', { name: /Pan/ }).click();
  assert.equal(await page.locator('.frame__title').count(), 0);
  await page.screenshot({ path: artifactPath('frame.png') });

  // On a narrow window the sidebar slides over the page and the backdrop closes it.
  await page.setViewportSize({ width: 900, height: 700 });
  await page.getByRole('button', { name: '打开侧边栏' }).click();
  await page.locator('.frame__backdrop').waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: artifactPath('frame-narrow.png') });
  await page.locator('.frame__backdrop').click({ position: { x: 800, y: 300 } });
  await page.locator('.frame__backdrop').waitFor({ state: 'detached' });

  assert.deepEqual(pageErrors(session), []);
  await session.context.close();
});

test('the WeChat test goes through the back end: 200 stores lastConnected; errcode 93000 and 404 show "✕ 连接失败"', async () => {
  const webhook = await startMockProvider(() => ({ status: 200, body: { errcode: 0, errmsg: 'ok' } }));
  try {
    const session = await openSignedIn();
    const { page } = session;
    await page.locator('.user-corner__button').click();
    await page.getByRole('button', { name: /系统设置/ }).click();
    await page.getByRole('heading', { name: '系统设置' }).waitFor();
    await page.getByRole('tab', { name: /微信集成/ }).click();
    await page.getByRole('switch', { name: '微信 / 企业微信集成' }).click();
    const url = `${webhook.baseUrl}/cgi-bin/webhook/send?key=test-key`;
    await page.getByLabel('企业微信 Webhook 地址').fill(url);

    await page.getByRole('button', { name: /发送测试消息/ }).click();
    await page.getByText('✓ 连接成功').waitFor();
    assert.equal(webhook.requests.length, 1);
    assert.equal(webhook.requests[0].url, '/cgi-bin/webhook/send?key=test-key');
    assert.equal(webhook.requests[0].headers['content-type'], 'application/json');
    assert.deepEqual(webhook.requests[0].body, { msgtype: 'text', text: { content: '🔗 Koripan 膳策 连接测试成功' } });
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('koripan_wechat_config')));
    assert.equal(stored.enabled, true);
    assert.equal(stored.webhookUrl, url);
    assert.match(stored.lastConnected, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);
    await page.getByTestId('last-connected').waitFor();
    await page.screenshot({ path: artifactPath('settings-wechat.png') });

    // WeChat Work answers a wrong robot key with HTTP 200 and an error code.
    webhook.setReply(() => ({
      status: 200,
      body: { errcode: 93000, errmsg: 'invalid webhook url, hint: [1718003473297472638719588]' },
    }));
    await page.getByRole('button', { name: /发送测试消息/ }).click();
    await page.getByText('✕ 连接失败').waitFor();
    assert.match(
      await page.getByTestId('webhook-detail').textContent(),
      /^企业微信拒绝了测试消息（错误码 93000）：invalid webhook url, hint: \[1718003473297472638719588\]。/,
    );

    webhook.setReply(() => ({ status: 404, body: 'not found' }));
    await page.getByRole('button', { name: /发送测试消息/ }).click();
    await page.getByText('企业微信返回 HTTP 404 Not Found').waitFor();
    await page.getByText('✕ 连接失败').waitFor();
    const after404 = JSON.parse(await page.evaluate(() => localStorage.getItem('koripan_wechat_config')));
    assert.equal(after404.lastConnected, stored.lastConnected);

    await page.getByRole('tab', { name: /模型配置/ }).click();
    await page.screenshot({ path: artifactPath('settings.png') });
    assert.deepEqual(pageErrors(session), []);
    await session.context.close();
  } finally {
    await webhook.stop();
  }
});
