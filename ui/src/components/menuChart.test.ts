import { describe, expect, it } from 'vitest';
import { menuAnalysis as analysis, menuDish as dish } from '../test/menuFixtures';
import { LABELLED_DISHES, chartLayout } from './menuChart';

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

  it("writes a name left of its dot where it would run past the chart's right edge", () => {
    const layout = chartLayout(
      analysis([dish('宫保鸡丁（招牌大份）', 0.5, 30, 9), dish('麻婆豆腐', 0.45, 10, 8), dish('拍黄瓜', 0.05, 5, 7)]),
    );
    const side = Object.fromEntries(layout.points.map((p) => [p.dish.name, p.labelSide]));
    expect(side).toEqual({ '宫保鸡丁（招牌大份）': 'end', 麻婆豆腐: 'start', 拍黄瓜: 'start' });
  });
});
