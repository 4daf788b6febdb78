import { describe, expect, it } from 'vitest';
import { menuPrice, pricingIdeas, scoreSite } from './referenceInputs';

describe('pricing ideas', () => {
  it.each([
    [30, 29],
    [58, 58],
    [41, 39],
    [87, 88],
    [6, 6],
  ])('writes %d as the menu price %d', (price, expected) => {
    expect(menuPrice(price)).toBe(expected);
  });

  it("applies each strategy to the owner's price", () => {
    const ideas = pricingIdeas(58);
    expect(ideas['尾数定价法']).toBe('¥58 已是尾数价，保持即可');
    expect(ideas['分级选择']).toBe('小份 38 / 中份 58(推荐) / 大份 88');
    expect(ideas['套餐捆绑']).toBe('三道同价位菜单点 ¥174 → 套餐 ¥139，顾客省 ¥35');
    expect(pricingIdeas(30)['尾数定价法']).toBe('标 ¥29，不标 ¥30');
  });
});

describe('site score', () => {
  const dimensions = [
    { name: '人流量', max_score: 250 },
    { name: '可见性', max_score: 150 },
  ];
  const thresholds = { passing: 280, excellent: 340 };

  it('scores each rated dimension out of its maximum and judges only a complete card', () => {
    expect(scoreSite(dimensions, { 人流量: 8 }, thresholds)).toEqual({
      points: { 人流量: 200 },
      total: 200,
      verdict: null,
    });
    expect(scoreSite(dimensions, { 人流量: 8, 可见性: 6 }, thresholds).verdict).toBe('👍 达到及格线');
    expect(scoreSite(dimensions, { 人流量: 10, 可见性: 7 }, thresholds)).toMatchObject({
      total: 355,
      verdict: '✅ 优秀选址',
    });
    expect(scoreSite(dimensions, { 人流量: 2, 可见性: 0 }, thresholds).verdict).toBe('⚠️ 未达及格线，建议慎重');
  });
});
