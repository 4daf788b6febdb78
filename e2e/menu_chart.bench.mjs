// Drawing the menu-engineering matrix for 300 dishes in Chromium against
// `koripan --serve`: the time from the analysis arriving at the page to the
// chart with all its dots, and the longest main-thread task meanwhile (goal:
// under 150 ms). The back end's own time for the same files is printed beside.
import { appInBrowser } from './harness.mjs';

const DISHES = 300;
let sales = '菜品名称,菜品大类,销售数量,销售额\n';
for (let i = 0; i < DISHES; i += 1) {
  const quantity = 5 + ((i * 37) % 200);
  const price = 8 + ((i * 13) % 90);
  sales += `菜品${i},分类${i % 12},${quantity},${quantity * price}\n`;
}

const stack = appInBrowser({ provider: false });

const request = { sales: [{ fileName: '销售.csv', dataBase64: Buffer.from(sales).toString('base64') }], defaultCostRate: 0.35 };
await stack.start();
try {
  const backStart = performance.now();
  await stack.app.invoke('analyze_menu', { request });
  const backEnd = performance.now() - backStart;

  const { page, context } = await stack.open();
  await page.getByRole('button', { name: /工具/ }).first().click();
  await page.getByTestId('tool-menu-matrix').click();
  await page.getByTestId('menu-sales-file').setInputFiles({ name: '销售.csv', mimeType: 'text/csv', buffer: Buffer.from(sales) });
  await page.getByLabel(/默认成本率/).fill('35');
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: 'longtask', buffered: false });
    // The moment the answer reaches the page, from the page's own fetch.
    const fetchOriginal = window.fetch;
    window.fetch = async (...args) => {
      const response = await fetchOriginal(...args);
      if (String(args[0]).includes('analyze_menu')) window.__answered = performance.now();
      return response;
    };
  });
  await page.getByRole('button', { name: '开始分析' }).click();
  await page.waitForFunction((count) => document.querySelectorAll('[data-testid=menu-chart-dot]').length === count, DISHES);
  const { drawn, longest } = await page.evaluate(() => ({ drawn: performance.now() - window.__answered, longest: window.__longest }));
  console.log(`# back end: analyze_menu over ${DISHES} dishes ${backEnd.toFixed(0)} ms`);
  console.log(`# page: answer to chart with ${DISHES} dots ${drawn.toFixed(0)} ms; longest task ${longest ? `${longest.toFixed(0)} ms` : 'under 50 ms'} (goal 150 ms)`);
  await context.close();
} finally {
  await stack.stop();
}
