// Screenshots of an owner's working day, run by hand (not a test):
//
//   node e2e/screenshots.mjs <outdir> [--before-dist <dir>]
//
// Each scene plays against `koripan --serve` (KORIPAN_BINARY, else
// build/koripan) with its own folders and a loopback mock provider, in
// Chromium at 1280×800, and saves <outdir>/<scene>-after.png. With
// --before-dist the page's files come from that built `ui/dist` instead of the
// ones inside the program (the back end is the same), and the pictures are
// saved as <scene>-before.png: an older page beside today's.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { appInBrowser, waitForAnswerTo } from './harness.mjs';

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { 'before-dist': { type: 'string' } },
});
if (positionals.length !== 1) {
  console.error('usage: node e2e/screenshots.mjs <outdir> [--before-dist <dir>]');
  process.exit(2);
}
const outDir = resolve(positionals[0]);
const beforeDist = values['before-dist'] ? resolve(values['before-dist']) : null;
const suffix = beforeDist ? 'before' : 'after';
mkdirSync(outDir, { recursive: true });

// The mock provider answers the questions below, and says which model it was asked for.
const RECORD_QUESTION = '记录一下：今天晚市毛血旺的鸭血被顾客投诉有异味，已退菜、封存留样，后厨当班是小王';
const ANSWERS = {
  [RECORD_QUESTION]:
    '## 食品安全事件记录\n\n| 项目 | 内容 |\n|---|---|\n| 菜品 | 毛血旺（鸭血） |\n| 问题 | 顾客反映有异味 |\n| 处理 | 已退菜，留样封存 |\n| 当班 | 小王 |\n\n**下一步**：核对鸭血进货批次和冷藏温度记录。',
};
const answerFor = (body) => {
  const question = body.messages?.at(-1)?.content;
  const text = typeof question === 'string' ? ANSWERS[question] : undefined;
  return text ?? `收到。本回答由模型 **${body.model}** 给出。`;
};

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

/** Serves the page's own files from `dist`; commands and events still reach the program. */
async function servePageFrom(context, origin, dist) {
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path.startsWith('/ipc/')) return route.fallback();
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: CONTENT_TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
}

async function ask(page, question) {
  await page.fill('textarea', question);
  await page.keyboard.press('Enter');
  await waitForAnswerTo(page, question);
  await page.getByTestId('stop-button').waitFor({ state: 'detached' });
}

/** The chat screen, with the store-profile offer (newer pages only) put off so scenes compare. */
async function toChat(page) {
  await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name: /AI对话/ }).click();
  await page.waitForSelector('[data-testid=chat-view]');
}

async function toPage(page, name) {
  await page.getByRole('navigation', { name: '导航' }).getByRole('button', { name }).click();
}

const SCENES = [
  {
    // The moment after 清空对话 on a conversation holding an incident record.
    name: '1-clear-conversation',
    async play(page) {
      await ask(page, RECORD_QUESTION);
      await page.locator('button[aria-label="清空对话"]:visible').first().click();
      await page.waitForTimeout(400);
    },
  },
  {
    // A custom model added from the picker and chosen with Settings' 使用; a question; the picker open.
    name: '2-model-picker',
    async play(page, stack) {
      await page.getByTestId('model-button').click();
      await page.getByRole('button', { name: '添加自定义模型' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('显示名称').fill('我的通义');
      await dialog.getByLabel('API Key').fill('sk-own-model-1234');
      await dialog.getByLabel('API 地址 (API Base URL)').fill(stack.mock.baseUrl);
      await dialog.getByLabel('模型名称 (Model ID)').fill('qwen-plus');
      await dialog.getByRole('button', { name: /确定|保存|添加/ }).last().click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('.user-corner__button').click();
      await page.getByRole('button', { name: /系统设置/ }).click();
      await page.getByRole('tab', { name: /模型配置/ }).click();
      const use = page.getByRole('button', { name: '使用', exact: true });
      await page.getByText('我的通义').first().waitFor();
      if (await use.count()) await use.first().click();
      await page.getByText('使用中').first().waitFor();
      await toChat(page);
      await ask(page, '今天的营业额怎么提升？');
      await page.getByTestId('model-button').click();
      await page.getByTestId('model-panel').waitFor();
      return `the question went to model ${stack.mock.requests.at(-1).body.model}`;
    },
  },
  {
    // The break-even calculator with amounts as owners type them.
    name: '5-calculator',
    async play(page) {
      await toPage(page, /工具/);
      await page.getByTestId('tool-breakeven').click();
      await page.getByLabel('每月固定成本').fill('12万');
      await page.getByLabel('客单价').fill('18.5元');
      await page.getByLabel('变动成本率').fill('35%');
      await page.getByRole('button', { name: '计算', exact: true }).click();
      await page.waitForTimeout(600);
    },
  },
  {
    // The experts centre's second category button.
    name: '10-expert-filter',
    async play(page) {
      await toPage(page, /专家/);
      await page.locator('.catalogue-chip').nth(1).click();
      await page.waitForTimeout(300);
    },
  },
  {
    // 开始对话 on an expert while a conversation is open.
    name: '10-expert-start',
    async play(page) {
      await ask(page, '周末晚市要不要多排一名服务员？');
      await toPage(page, /专家/);
      await page.locator('.expert-card').first().click();
      await page.waitForSelector('[data-testid=chat-view]');
      await page.waitForTimeout(600);
    },
  },
  {
    // The skills library as an owner first sees it.
    name: '12-skills',
    async play(page) {
      await toPage(page, /技能/);
      await page.locator('.skill-card').first().waitFor();
    },
  },
  {
    // A skill chosen from the library, a question asked: the chips, labels and the user corner.
    name: '12-wording',
    async play(page) {
      await toPage(page, /技能/);
      await page.locator('.skill-card').first().click();
      await page.waitForSelector('[data-testid=chat-view]');
      await ask(page, '麻辣烫的定价怎么定？');
    },
  },
];

const wanted = process.env.KORIPAN_SCENES?.split(',');
for (const scene of SCENES.filter((s) => !wanted || wanted.includes(s.name))) {
  const stack = appInBrowser({ reply: (body) => ({ status: 200, body: { choices: [{ message: { role: 'assistant', content: answerFor(body) } }] } }) });
  await stack.start();
  try {
    const context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
    if (beforeDist) await servePageFrom(context, stack.app.origin, beforeDist);
    const page = await context.newPage();
    page.on('pageerror', (error) => console.error(`${scene.name}: page error: ${error.message}`));
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(stack.app.url);
    await page.waitForSelector('[data-testid=chat-view]', { timeout: 15000 });
    const later = page.getByRole('button', { name: '以后再说' });
    if (await later.count()) await later.click();
    const note = await scene.play(page, stack);
    const file = join(outDir, `${scene.name}-${suffix}.png`);
    await page.screenshot({ path: file });
    console.log(note ? `${file}: ${note}` : file);
    await context.close();
  } catch (error) {
    console.error(`${scene.name}: ${error.message}`);
    process.exitCode = 1;
  } finally {
    await stack.stop();
  }
}
