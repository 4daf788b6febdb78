// The two reference cards that work on the owner's own numbers: the pricing
// strategies applied to one dish's price, and the site scorecard filled in
// with the owner's ratings. Plain functions over the cards' data.

/** A price the way menus write it: a whole number ending in 8 or 9 near it (¥29, not ¥30). */
export function menuPrice(price: number): number {
  const rounded = Math.round(price);
  if (rounded < 10) return Math.max(1, rounded);
  let best = rounded;
  let distance = Infinity;
  for (let candidate = rounded - 5; candidate <= rounded + 5; candidate += 1) {
    const ending = candidate % 10;
    if (ending !== 8 && ending !== 9) continue;
    const gap = Math.abs(candidate - rounded);
    if (gap < distance) {
      best = candidate;
      distance = gap;
    }
  }
  return best;
}

/** Each strategy of the pricing card, by its name, applied to a dish priced `price` yuan. */
export function pricingIdeas(price: number): Record<string, string> {
  const bundleSingle = Math.round(price * 3);
  const bundle = menuPrice(bundleSingle * 0.82);
  return {
    尾数定价法:
      menuPrice(price) === Math.round(price)
        ? `¥${Math.round(price)} 已是尾数价，保持即可`
        : `标 ¥${menuPrice(price)}，不标 ¥${Math.round(price)}`,
    锚点定价法: `旁边放一道约 ¥${menuPrice(price * 2.5)} 的招牌菜作锚点`,
    套餐捆绑: `三道同价位菜单点 ¥${bundleSingle} → 套餐 ¥${bundle}，顾客省 ¥${bundleSingle - bundle}`,
    分级选择: `小份 ${menuPrice(price * 0.65)} / 中份 ${menuPrice(price)}(推荐) / 大份 ${menuPrice(price * 1.5)}`,
    溢价命名: `菜名写出产地、做法或食材等级，让 ¥${menuPrice(price)} 显得物有所值`,
  };
}

export interface ScoreDimension {
  name: string;
  max_score: number;
}

export interface SiteScore {
  /** Points of each rated dimension: its rating out of 10 applied to its maximum. */
  points: Record<string, number>;
  total: number;
  /** Null until every dimension is rated. */
  verdict: string | null;
}

/** The scorecard filled in with ratings of 0 to 10 per dimension. */
export function scoreSite(
  dimensions: ScoreDimension[],
  ratings: Record<string, number>,
  thresholds: { passing: number; excellent: number },
): SiteScore {
  const points: Record<string, number> = {};
  for (const dimension of dimensions) {
    const rating = ratings[dimension.name];
    if (rating !== undefined) points[dimension.name] = Math.round((rating / 10) * dimension.max_score);
  }
  const total = Object.values(points).reduce((sum, value) => sum + value, 0);
  const complete = dimensions.length > 0 && dimensions.every((dimension) => dimension.name in points);
  let verdict: string | null = null;
  if (complete) {
    verdict =
      total >= thresholds.excellent
        ? '✅ 优秀选址'
        : total >= thresholds.passing
          ? '👍 达到及格线'
          : '⚠️ 未达及格线，建议慎重';
  }
  return { points, total, verdict };
}
