import type { LearningStats, NegativeCase } from '../lib/commands';
import { caseTotals, positiveRate, violationLabel } from './format';

/**
 * The learning statistics as cards and one bar chart of the most frequent problems. The figures
 * about open 差评 come from the case list itself, so that they match it after a case is handled.
 */
export function StatsPanel({ stats, cases }: { stats: LearningStats; cases: NegativeCase[] }) {
  const totals = caseTotals(cases);
  const cards = [
    { label: '总反馈', value: String(stats.totalFeedbacks) },
    { label: '好评率', value: positiveRate(stats.positiveCount, stats.totalFeedbacks) },
    { label: '待处理差评', value: String(totals.pending) },
    { label: '待处理案例', value: String(cases.length) },
    { label: '记忆', value: String(stats.totalMemories) },
    { label: '生效规则', value: String(stats.dynamicRedlines) },
  ];
  const highest = Math.max(1, ...totals.byType.map((violation) => violation.count));
  return (
    <section className="learning-section" aria-labelledby="learning-stats-title">
      <h2 id="learning-stats-title" className="learning-section__title">
        学习概况
      </h2>
      <div className="learning-stats" data-testid="learning-stats">
        {cards.map((card) => (
          <div key={card.label} className="learning-stat">
            <span className="learning-stat__value">{card.value}</span>
            <span className="learning-stat__label">{card.label}</span>
          </div>
        ))}
      </div>
      <div className="learning-chart" aria-label="常见问题">
        <h3 className="learning-chart__title">常见问题</h3>
        {totals.byType.length === 0 ? (
          <p className="learning-empty">没有待处理的差评，继续保持 👍</p>
        ) : (
          totals.byType.map((violation) => (
            <div key={violation.violationType} className="learning-bar">
              <span className="learning-bar__label">{violationLabel(violation.violationType)}</span>
              <span className="learning-bar__track">
                <span className="learning-bar__fill" style={{ width: `${(violation.count / highest) * 100}%` }} />
              </span>
              <span className="learning-bar__count">{violation.count}</span>
            </div>
          ))
        )}
      </div>
    </section>
  );
}
