import type { LearningStats } from '../lib/commands';
import { positiveRate, violationLabel } from './format';

/** The learning statistics as cards and one bar chart of the most frequent problems. */
export function StatsPanel({ stats }: { stats: LearningStats }) {
  const cards = [
    { label: '总反馈', value: String(stats.totalFeedbacks) },
    { label: '好评率', value: positiveRate(stats.positiveCount, stats.totalFeedbacks) },
    { label: '差评', value: String(stats.negativeCount) },
    { label: '待处理案例', value: String(stats.activeNegativeCases) },
    { label: '记忆', value: String(stats.totalMemories) },
    { label: '生效规则', value: String(stats.dynamicRedlines) },
  ];
  const highest = Math.max(1, ...stats.topViolations.map((violation) => violation.count));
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
        {stats.topViolations.length === 0 ? (
          <p className="learning-empty">还没有差评，继续保持 👍</p>
        ) : (
          stats.topViolations.map((violation) => (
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
