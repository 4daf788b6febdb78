// The menu-engineering matrix chart's pure side: the quadrant table it is
// coloured and labelled by, the number formats it shows and its geometry.
// Shared by the 工具 page and the chat's calculation step.
import type { MenuAnalysis, MenuDish, MenuQuadrant } from '../lib/commands';

export interface QuadrantInfo {
  quadrant: string;
  action: string;
  color: string;
}
export type MatrixTable = Partial<Record<MenuQuadrant, QuadrantInfo>>;

export const yuan = (value: number) => `¥${value.toFixed(2)}`;
export const percent = (share: number) => `${(share * 100).toFixed(1)}%`;

export interface ChartPoint {
  dish: MenuDish;
  x: number;
  y: number;
  labelled: boolean;
  /** Which side of the dot its name is written on: left of it where the name would run past the chart's edge. */
  labelSide: 'start' | 'end';
}

export interface ChartLayout {
  width: number;
  height: number;
  plot: { left: number; top: number; right: number; bottom: number };
  cutX: number;
  cutY: number;
  points: ChartPoint[];
  xTicks: { x: number; text: string }[];
  yTicks: { y: number; text: string }[];
}

/** How many of the best-selling dishes (by revenue) carry their name on the chart. */
export const LABELLED_DISHES = 8;

/** Where a dot's name is written: beside the dot, on the side `labelSide` says. */
export const nameX = (point: ChartPoint) => (point.labelSide === 'end' ? point.x - NAME_GAP : point.x + NAME_GAP);

const WIDTH = 720;
const HEIGHT = 440;
const PLOT = { left: 64, top: 16, right: WIDTH - 16, bottom: HEIGHT - 44 };
// A dish's name starts this far from its dot, in menuChart.css's 11.5px type.
const NAME_GAP = 8;
const NAME_FONT = 11.5;

/** The width a name takes on the chart: a Chinese character a full em, any other half of one or a little more. */
function nameWidth(name: string): number {
  let ems = 0;
  for (const character of name) ems += /[\u2e80-\uffef]/.test(character) ? 1 : 0.6;
  return ems * NAME_FONT;
}

/** Popularity share across, contribution margin up; the cut lines inside the plot. */
export function chartLayout(analysis: MenuAnalysis): ChartLayout {
  const { dishes, thresholds } = analysis;
  const cutShare = thresholds.popularityShare ?? 0;
  const cutMargin = thresholds.contributionMargin ?? 0;
  const maxShare = Math.max(cutShare, ...dishes.map((dish) => dish.popularityShare)) * 1.08 || 1;
  const margins = dishes.map((dish) => dish.contributionMargin);
  const maxMargin = Math.max(cutMargin, 0, ...margins);
  const minMargin = Math.min(0, cutMargin, ...margins);
  const span = maxMargin - minMargin || 1;
  const top = maxMargin + span * 0.08;
  const bottom = minMargin - (minMargin < 0 ? span * 0.08 : 0);
  const x = (share: number) => PLOT.left + (share / maxShare) * (PLOT.right - PLOT.left);
  const y = (margin: number) => PLOT.bottom - ((margin - bottom) / (top - bottom)) * (PLOT.bottom - PLOT.top);

  const labelled = new Set(
    [...dishes]
      .sort((a, b) => b.revenue - a.revenue)
      .slice(0, LABELLED_DISHES)
      .map((dish) => dish.name),
  );
  const ticks = 4;
  return {
    width: WIDTH,
    height: HEIGHT,
    plot: PLOT,
    cutX: x(cutShare),
    cutY: y(cutMargin),
    points: dishes.map((dish) => {
      const at = x(dish.popularityShare);
      return {
        dish,
        x: at,
        y: y(dish.contributionMargin),
        labelled: labelled.has(dish.name),
        labelSide: at + NAME_GAP + nameWidth(dish.name) > WIDTH ? 'end' : 'start',
      };
    }),
    xTicks: Array.from({ length: ticks + 1 }, (_, i) => {
      const share = (maxShare / ticks) * i;
      return { x: x(share), text: percent(share) };
    }),
    yTicks: Array.from({ length: ticks + 1 }, (_, i) => {
      const margin = bottom + ((top - bottom) / ticks) * i;
      return { y: y(margin), text: `¥${margin.toFixed(0)}` };
    }),
  };
}

const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * A chat step's data as a chart: the analysis and the matrix table it came
 * with; null for anything else (data from an older or foreign copy included).
 */
export function stepChart(data: unknown): { analysis: MenuAnalysis; matrix: MatrixTable } | null {
  if (!data || typeof data !== 'object') return null;
  const { menuAnalysis, matrix } = data as { menuAnalysis?: unknown; matrix?: unknown };
  if (!menuAnalysis || typeof menuAnalysis !== 'object') return null;
  const analysis = menuAnalysis as Partial<MenuAnalysis>;
  if (!Array.isArray(analysis.dishes) || analysis.dishes.length === 0) return null;
  if (!analysis.thresholds || typeof analysis.thresholds !== 'object') return null;
  const drawable = analysis.dishes.every(
    (dish: Partial<MenuDish> | null) =>
      !!dish &&
      typeof dish.name === 'string' &&
      typeof dish.quadrant === 'string' &&
      isFiniteNumber(dish.popularityShare) &&
      isFiniteNumber(dish.contributionMargin) &&
      isFiniteNumber(dish.revenue),
  );
  if (!drawable) return null;
  return {
    analysis: analysis as MenuAnalysis,
    matrix: (matrix && typeof matrix === 'object' ? matrix : {}) as MatrixTable,
  };
}
