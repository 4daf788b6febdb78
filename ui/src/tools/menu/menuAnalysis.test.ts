import { describe, expect, it } from 'vitest';
import { menuAnalysis as analysis, menuDish as dish } from '../../test/menuFixtures';
import { DISHES_IN_SUMMARY, analysisSummary, sortDishes } from './menuAnalysis';

describe('sortDishes', () => {
  const dishes = [dish('鱼', 0.4, 10, 500), dish('鸡', 0.1, 30, 900), dish('鸭', 0.5, -2, 100)];
  it.each([
    ['revenue', true, ['鸡', '鱼', '鸭']],
    ['contributionMargin', false, ['鸭', '鱼', '鸡']],
    ['popularityShare', true, ['鸭', '鱼', '鸡']],
    ['name', false, ['鸡', '鸭', '鱼']],
  ] as const)('by %s (descending %s)', (key, descending, names) => {
    expect(sortDishes(dishes, key, descending).map((d) => d.name)).toEqual(names);
  });
});

describe('analysisSummary', () => {
  const matrix = { star: { quadrant: '明星(高利高销)', action: '', color: '' } };
  it('states the period, the cuts, the quadrant counts and the dishes by revenue', () => {
    const text = analysisSummary(
      analysis([
        dish('鱼|大份', 0.5, 40, 900, { label: '明星(高利高销)' }),
        dish('鸭', 0.1, 5, 100, { costSource: 'rate', foodCost: 10.5 }),
      ]),
      matrix,
    );
    expect(text).toContain('统计期间：2026-11-01 至 2026-11-30');
    expect(text).toContain('人气线：销量占比 ≥ 17.5%（70% × 1/2）');
    expect(text).toContain('毛利线：单份毛利 ≥ ¥20.00');
    expect(text).toContain('明星(高利高销) 1 道');
    expect(text).toContain('| 鱼\\|大份 | 明星(高利高销) | 50 | ¥30.00 | ¥-10.00 | ¥40.00 | 50.0% |');
    expect(text).toContain('¥10.50（按成本率估算）');
    expect(text.indexOf('鱼')).toBeLessThan(text.indexOf('| 鸭'));
  });

  it('lists at most a fixed number of dishes and says how many it left out', () => {
    const many = Array.from({ length: DISHES_IN_SUMMARY + 5 }, (_, i) => dish(`菜${i}`, 0.01, 10, i));
    const text = analysisSummary(analysis(many), matrix);
    expect(text).toContain(`（另有 5 道营业额较低的菜未列出）`);
    expect(text).not.toContain('| 菜0 |');
  });
});
