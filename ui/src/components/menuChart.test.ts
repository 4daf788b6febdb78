import { describe, expect, it } from 'vitest';
import type { MenuAnalysis, MenuDish } from '../lib/commands';
import { LABELLED_DISHES, chartLayout } from './menuChart';

const dish = (
  name: string,
  share: number,
  margin: number,
  revenue: number,
  extra: Partial<MenuDish> = {},
): MenuDish => ({
  name,
  category: '热菜',
  quantity: share * 100,
  revenue,
  avgPrice: 30,
  foodCost: 30 - margin,
  costSource: 'card',
  contributionMargin: margin,
  popularityShare: share,
  highPopularity: share >= 0.175,
  highMargin: margin >= 20,
  quadrant: share >= 0.175 ? (margin >= 20 ? 'star' : 'puzzle') : margin >= 20 ? 'plowhorse' : 'dog',
  label: '',
  ...extra,
});

const analysis = (dishes: MenuDish[]): MenuAnalysis => ({
  period: ['2026-11-01', '2026-11-30'],
  sources: [],
  dishes,
  thresholds: { popularityShare: 0.175, contributionMargin: 20 },
  totals: { quantity: 100, revenue: dishes.reduce((sum, d) => sum + d.revenue, 0) },
  unmatchedCosts: [],
  skipped: [],
});

describe('chartLayout', () => {
  it('puts each dish in its quadrant relative to the cut lines, a loss below zero', () => {
    const layout = chartLayout(
      analysis([dish('星', 0.5, 40, 9), dish('牛', 0.1, 35, 8), dish('谜', 0.3, 5, 7), dish('狗', 0.1, -6, 1)]),
    );
    const at = Object.fromEntries(layout.points.map((p) => [p.dish.name, p]));
    const { cutX, cutY, plot } = layout;
    expect(at['星'].x).toBeGreaterThan(cutX);
    expect(at['星'].y).toBeLessThan(cutY);
    expect(at['牛'].x).toBeLessThan(cutX);
    expect(at['牛'].y).toBeLessThan(cutY);
    expect(at['谜'].x).toBeGreaterThan(cutX);
    expect(at['谜'].y).toBeGreaterThan(cutY);
    expect(at['狗'].y).toBeGreaterThan(cutY);
    for (const point of layout.points) {
      expect(point.x).toBeGreaterThanOrEqual(plot.left);
      expect(point.x).toBeLessThanOrEqual(plot.right);
      expect(point.y).toBeGreaterThanOrEqual(plot.top);
      expect(point.y).toBeLessThanOrEqual(plot.bottom);
    }
  });

  it('labels only the dishes with the most revenue', () => {
    const many = Array.from({ length: 20 }, (_, i) => dish(`菜${i}`, 0.05, 10, i));
    const labelled = chartLayout(analysis(many))
      .points.filter((p) => p.labelled)
      .map((p) => p.dish.name);
    expect(labelled).toHaveLength(LABELLED_DISHES);
    expect(labelled).toContain('菜19');
    expect(labelled).not.toContain('菜0');
  });
});
