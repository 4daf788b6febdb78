// The menu engineering chart in the real desktop window (WebKitGTK), run by
// hand to look at it. Not a test: it clicks fixed places of a 1280×800 window,
// and the file chooser now and then keeps a typed path (run it again then):
//
//   xvfb-run -a -s '-screen 0 1600x1000x24' node e2e/menu_chart_window.mjs <picture.png>
//
// 工具 → 菜单工程矩阵, a POS sales export and a cost card picked through the
// window's file chooser, 开始分析, the chart scrolled into view and the window
// saved as a picture.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { dialogWindow, openWindow, sleep, xdotool } from './window.mjs';

const picture = process.argv[2];
if (!picture) {
  console.error('usage: node e2e/menu_chart_window.mjs <picture.png>');
  process.exit(2);
}

// Twelve dishes of a 川菜 restaurant's month: title rows, free portions, a total row; 米饭 has no cost.
// The best seller's long name sits at the chart's right edge.
const SALES =
  '\uFEFF菜品销售统计\n【2026/11/01-2026/11/30】\n菜品名称,菜品大类,销售数量,赠送数量,销售额\n' +
  '宫保鸡丁（招牌）,热菜,100,5,3610\n酸菜鱼,热菜,50,,3400\n水煮鱼,热菜,20,,1760\n拍黄瓜,凉菜,60,,720\n' +
  '炒青菜,素菜,10,,180\n米饭,主食,80,,160\n毛血旺,热菜,45,,2925\n回锅肉,热菜,70,2,2856\n' +
  '夫妻肺片,凉菜,30,,1140\n麻婆豆腐,热菜,85,,1870\n干煸四季豆,素菜,25,,700\n红糖糍粑,小吃,15,,270\n' +
  '合计,,590,7,19571\n';
const COSTS =
  '菜品名称,单份成本\n宫保鸡丁（招牌）,12\n酸菜鱼,20\n水煮鱼,30\n拍黄瓜,3\n炒青菜,6\n毛血旺,22\n回锅肉,14\n' +
  '夫妻肺片,13\n麻婆豆腐,6\n干煸四季豆,9\n红糖糍粑,5\n';

// Places in the window, as the page lays them out at 1280×800.
const TOOLS_NAV = [75, 370];
const MATRIX_CARD = [778, 233];
const CONTENT = [780, 400];
// With the quadrant table scrolled away:
const SALES_PICKER = [699, 461];
const COST_PICKER = [545, 563];
const ANALYSE = [369, 749];

/** Whether the window `id` still shows (xdotool answers nothing, and fails, when none matches). */
function shown(id) {
  try {
    return xdotool('search', '--onlyvisible', '--name', 'Select File').split('\n').includes(id);
  } catch {
    return false;
  }
}

const window = await openWindow();
try {
  const click = async ([x, y], pause = 1200) => {
    xdotool('mousemove', '--window', window.id, x, y, 'click', 1);
    await sleep(pause);
  };
  /** Picks `path` in the file chooser that the button at `place` opens. */
  const pick = async (place, path) => {
    await click(place, 0);
    const chooser = await dialogWindow('Select File');
    await sleep(700);
    xdotool('windowfocus', '--sync', chooser);
    xdotool('key', '--clearmodifiers', 'ctrl+l');
    xdotool('type', '--delay', 20, path);
    await sleep(700);
    // The first Return may only take the chooser's completion of the path.
    for (let tries = 0; tries < 3 && shown(chooser); tries++) {
      xdotool('key', 'Return');
      await sleep(1200);
    }
    if (shown(chooser)) throw new Error(`the file chooser did not take ${path}`);
  };
  // ASCII names: xdotool types them into the file chooser reliably.
  const sales = join(window.out, 'sales-2026-11.csv');
  const costs = join(window.out, 'cost-card.csv');
  writeFileSync(sales, SALES);
  writeFileSync(costs, COSTS);

  await click(TOOLS_NAV);
  await click(MATRIX_CARD);
  // The form sits below the quadrant table: scroll to it.
  const scroll = async (clicks) => {
    xdotool('mousemove', '--window', window.id, ...CONTENT);
    for (let i = 0; i < clicks; i++) xdotool('click', 5);
    await sleep(800);
  };
  await scroll(5);
  await pick(SALES_PICKER, sales);
  await pick(COST_PICKER, costs);
  await click(ANALYSE, 3000);
  // The result's lines, then the chart: scroll until the chart fills the window.
  await scroll(Number(process.env.CHART_SCROLL ?? 8));
  execFileSync('import', ['-window', window.id, resolve(picture)]);
  console.log(resolve(picture));
} catch (error) {
  console.log(window.output());
  throw error;
} finally {
  await window.stop();
}
