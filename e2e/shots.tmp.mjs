// Screenshots for the closing note (not a test; not committed).
import { appInBrowser, waitForAnswerTo } from './harness.mjs';
const dir = '/work/screenshots';
const stack = appInBrowser();
await stack.start();
try {
  const { page, context } = await stack.openChat();
  await page.getByLabel('问题').fill('冷库温度异常怎么处理？');
  await page.keyboard.press('Enter');
  await waitForAnswerTo(page, '冷库温度异常怎么处理？');
  // 1: 清空对话 with undo
  await page.getByRole('button', { name: '清空对话' }).first().click();
  await page.getByText('已清空「').waitFor();
  await page.screenshot({ path: `${dir}/after-1-clear-undo.png` });
  await page.getByRole('button', { name: '撤销' }).click();
  // 2: the model picker, one source of truth
  await page.getByTestId('model-button').click();
  await page.getByTestId('model-panel').waitFor();
  await page.screenshot({ path: `${dir}/after-2-model-picker.png` });
  await page.keyboard.press('Escape');
  await page.getByText('模型 · 集成 · 关于').count();
  // 12: input bar and user corner, Chinese chips
  await page.screenshot({ path: `${dir}/after-12-chat-bar-corner.png` });
  // 10: experts
  await page.getByRole('button', { name: /专家/ }).first().click();
  await page.locator('.experts-center').waitFor();
  await page.screenshot({ path: `${dir}/after-10-experts-categories.png` });
  await page.getByTestId('expert-m11-location').click();
  await page.waitForSelector('[data-testid=chat-view]');
  await page.waitForTimeout(500);
  await page.screenshot({ path: `${dir}/after-10-expert-new-conversation.png` });
  // 12: skills library with Chinese titles
  await page.getByText('全部Skill库').click();
  await page.locator('.skills-library').waitFor();
  await page.screenshot({ path: `${dir}/after-12-skills-titles.png` });
  // 5: calculators
  await page.getByRole('button', { name: /工具/ }).first().click();
  await page.getByTestId('tool-cost-calculator').click();
  await page.getByLabel('单份食材成本').fill('18.5元');
  await page.getByLabel(/食材成本占售价/).fill('0.35');
  await page.getByRole('button', { name: '计算' }).click();
  await page.getByTestId('tool-result').waitFor();
  await page.screenshot({ path: `${dir}/after-5-cost-reading.png` });
  await page.getByRole('button', { name: '返回工具列表' }).click();
  await page.getByTestId('tool-location-scorecard').click();
  await page.getByLabel('人流量打分').waitFor();
  for (const [name, score] of [['人流量', '8'], ['可见性', '７'], ['可达性', '9'], ['竞争环境', '6'], ['客群匹配', '8'], ['成本合理性', '7'], ['配套设施', '9']]) {
    await page.getByLabel(`${name}打分`).fill(score);
  }
  await page.screenshot({ path: `${dir}/after-5-scorecard.png`, fullPage: true });
  // 2: settings models tab agrees with the picker
  await page.getByRole('button', { name: /user|未设置昵称/ }).last().click();
  await page.getByRole('button', { name: /系统设置/ }).click();
  await page.waitForTimeout(500);
  await page.screenshot({ path: `${dir}/after-2-settings-models.png` });
  // 12: login screen
  await page.goto(stack.app.url);
  await context.close();
  const login = await stack.open();
  await login.page.waitForSelector('[data-testid=chat-view]');
  await login.page.getByRole('button', { name: /未设置昵称/ }).last().click();
  await login.page.getByRole('button', { name: '退出登录' }).click();
  await login.page.getByText('欢迎回来').waitFor();
  await login.page.screenshot({ path: `${dir}/after-12-login.png` });
} finally {
  await stack.stop();
}
