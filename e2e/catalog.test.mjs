// Experts centre and skills library in the real page: an expert's greeting
// opens the chat, and a library skill goes out with the next question.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { artifactPath, withApp } from './harness.mjs';

const LOCATION_GREETING =
  '你好！我是选址顾问。餐饮业铁律：位置定生死。你已经有了候选铺位，还是刚开始找？告诉我城市和品类，我用数据和经验帮你把关。';

const setup = withApp();

// Navigation entries of the sidebar, found by their description lines.
const openExperts = (page) => page.getByText('餐饮专家角色').click();
const openSkills = (page) => page.getByText('全部Skill库').click();

test('choosing an expert opens the chat with its greeting, which is not rated like an answer', async () => {
  const { page, context } = await setup.open();
  await openExperts(page);
  await page.locator('.experts-center').waitFor();
  assert.equal(await page.locator('.expert-card').count(), 20);
  await page.screenshot({ path: artifactPath('experts-center.png') });

  await page.getByPlaceholder('搜索专家标签或描述...').fill('KSF');
  await page.locator('.expert-card').first().waitFor();
  assert.deepEqual(await page.locator('.expert-card__name').allTextContents(), ['人资教练']);
  await page.getByPlaceholder('搜索专家标签或描述...').fill('');

  await page.getByTestId('expert-m11-location').click();
  const greeting = page.getByTestId('message-assistant').filter({ hasText: LOCATION_GREETING });
  await greeting.waitFor();
  assert.equal(await page.locator('.experts-center').count(), 0);
  assert.equal(await greeting.getByText('👍 有帮助').count(), 0);
  assert.equal(await greeting.getByText('👎 需改进').count(), 0);
  await context.close();
});

test('a skill chosen in the library shows as the chat chip and is sent with the next question', async () => {
  const { page, context } = await setup.open();
  await openSkills(page);
  await page.locator('.skills-library').waitFor();
  assert.equal(await page.getByText('显示 260 / 260 个专业Skill').count(), 1);
  await page.screenshot({ path: artifactPath('skills-library.png') });

  await page.getByPlaceholder('搜索技能名称或描述...').fill('menu-engineering');
  await page.locator('[data-module="M2"] .skill-group__header').click();
  await page.locator('[data-skill-id="L2-menu-engineering"]').click();

  const chip = page.getByTestId('selected-skill');
  await chip.waitFor();
  assert.match(await chip.innerText(), /🔧 菜单工程分析/);

  const sent = page.waitForRequest((request) => request.url().includes('/ipc/chat_stream'));
  await page.getByPlaceholder('输入任何餐饮经营问题... (Enter 发送)').fill('菜单里哪些菜该涨价？');
  await page.keyboard.press('Enter');
  const request = (await sent).postDataJSON().request;
  assert.equal(request.use_skill, 'L2-menu-engineering');
  assert.equal(request.messages.at(-1).content, '菜单里哪些菜该涨价？');
  await context.close();
});
