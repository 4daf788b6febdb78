// Menu analyses for tests: a dish placed by its share and margin against
// fixed cuts (popular from 17.5 %, high margin from ¥20).
import type { MenuAnalysis, MenuDish } from '../lib/commands';

export const menuDish = (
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

export const menuAnalysis = (dishes: MenuDish[]): MenuAnalysis => ({
  period: ['2026-11-01', '2026-11-30'],
  sources: [],
  dishes,
  thresholds: { popularityShare: 0.175, contributionMargin: 20 },
  totals: { quantity: 100, revenue: dishes.reduce((sum, d) => sum + d.revenue, 0) },
  unmatchedCosts: [],
  skipped: [],
});
