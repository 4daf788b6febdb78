// The signed-in frame and the login screen, in Chromium
// against `koripan --serve`.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, waitForConsole, withApp } from './harness.mjs';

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
