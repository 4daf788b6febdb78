// Pure helpers of the menu-engineering view: sorting, number formats and the
// text sent into a conversation.
import type { MenuAnalysis, MenuDish, MenuQuadrant } from '../../lib/commands';
import { percent, yuan, type MatrixTable } from '../../components/menuChart';

export const QUADRANTS: MenuQuadrant[] = ['star', 'plowhorse', 'puzzle', 'dog'];

export const portions = (value: number) => (Number.isInteger(value) ? String(value) : value.toFixed(1));

export type SortKey =
  | 'name'
  | 'category'
  | 'quantity'
  | 'revenue'
  | 'avgPrice'
  | 'foodCost'
  | 'contributionMargin'
  | 'popularityShare'
  | 'quadrant';

export function sortDishes(dishes: MenuDish[], key: SortKey, descending: boolean): MenuDish[] {
  const sign = descending ? -1 : 1;
  return [...dishes].sort((a, b) => {
    const left = a[key];
    const right = b[key];
    const order =
      typeof left === 'number' && typeof right === 'number'
        ? left - right
        : String(left).localeCompare(String(right), 'zh-Hans-CN');
    return sign * order;
  });
}

/** The dishes left out for want of a food cost (the back end lists them among the skipped rows). */
export const isMissingCost = (reason: string) => reason.startsWith('没有成本');

/** How many dishes the text for a conversation lists; the rest are counted per quadrant. */
export const DISHES_IN_SUMMARY = 40;

/** The analysis as a question for the chat model: the figures, the cuts and the dishes by revenue. */
export function analysisSummary(analysis: MenuAnalysis, matrix: MatrixTable): string {
  const { dishes, thresholds, totals, period } = analysis;
  const label = (key: MenuQuadrant) => matrix[key]?.quadrant ?? key;
  const lines = ['请根据下面这份菜单工程分析（我自己门店的收银数据），逐个象限给出具体、可执行的调整建议：', ''];
  if (period) lines.push(`统计期间：${period[0]} 至 ${period[1]}`);
  lines.push(
    `共 ${dishes.length} 道菜，实付 ${portions(totals.quantity)} 份，营业额 ${yuan(totals.revenue)}。`,
    `人气线：销量占比 ≥ ${percent(thresholds.popularityShare ?? 0)}（70% × 1/${dishes.length}）；` +
      `毛利线：单份毛利 ≥ ${yuan(thresholds.contributionMargin ?? 0)}（按份数加权的平均单份毛利）。`,
    `各象限：${QUADRANTS.map((key) => `${label(key)} ${dishes.filter((dish) => dish.quadrant === key).length} 道`).join('，')}。`,
    '',
    '| 菜品 | 象限 | 实付份数 | 平均售价 | 单份成本 | 单份毛利 | 销量占比 |',
    '| --- | --- | --- | --- | --- | --- | --- |',
  );
  const byRevenue = [...dishes].sort((a, b) => b.revenue - a.revenue);
  for (const dish of byRevenue.slice(0, DISHES_IN_SUMMARY)) {
    const cost = dish.costSource === 'rate' ? `${yuan(dish.foodCost)}（按成本率估算）` : yuan(dish.foodCost);
    lines.push(
      `| ${dish.name.replaceAll('|', '\\|')} | ${dish.label} | ${portions(dish.quantity)} | ${yuan(dish.avgPrice)} | ${cost} | ` +
        `${yuan(dish.contributionMargin)} | ${percent(dish.popularityShare)} |`,
    );
  }
  if (byRevenue.length > DISHES_IN_SUMMARY)
    lines.push('', `（另有 ${byRevenue.length - DISHES_IN_SUMMARY} 道营业额较低的菜未列出）`);
  return lines.join('\n');
}
