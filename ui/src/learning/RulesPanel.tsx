import { useState } from 'react';
import type { ActiveRule } from '../lib/commands';
import { localTime, readableRule, SEVERITY_LABELS } from './format';

function RuleCard({ rule }: { rule: ActiveRule }) {
  const [open, setOpen] = useState(false);
  const { title, lines } = readableRule(rule.ruleText);
  return (
    <li
      className={`learning-rule learning-rule--${rule.severity === 'critical' ? 'critical' : 'hint'}`}
      data-testid="learning-rule"
    >
      <div className="learning-rule__head">
        <strong>{title}</strong>
        <span className="learning-rule__date">更新于 {localTime(rule.createdAt)}</span>
      </div>
      {lines.map((line, index) => (
        <p key={index} className="learning-rule__line">
          {line}
        </p>
      ))}
      <button type="button" className="learning-link" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? '收起案例' : `依据的案例（${rule.cases.length}）`}
      </button>
      {open && (
        <ul className="learning-rule__cases">
          {rule.cases.map((item) => (
            <li key={item.id}>
              <span className="learning-case__meta">
                {localTime(item.createdAt)} · {SEVERITY_LABELS[item.severity] ?? item.severity} · {item.count} 次
                {item.status === 'resolved' ? ' · 已处理' : ''}
              </span>
              <span className="learning-case__query">问：{item.userQuery}</span>
              {item.note && <span className="learning-case__note">备注：{item.note}</span>}
            </li>
          ))}
          {rule.cases.length === 0 && <li className="learning-empty">没有找到对应的案例</li>}
        </ul>
      )}
    </li>
  );
}

/** The red lines and hints that every answer now follows, each with the cases behind it. */
export function RulesPanel({ rules }: { rules: ActiveRule[] }) {
  return (
    <section className="learning-section" aria-labelledby="learning-rules-title">
      <h2 id="learning-rules-title" className="learning-section__title">
        红线与提示
      </h2>
      <p className="learning-section__hint">这些规则由差评自动生成，会加入之后每一次回答的要求里。</p>
      {rules.length === 0 ? (
        <p className="learning-empty">暂无自动生成的规则</p>
      ) : (
        <ul className="learning-rules">
          {rules.map((rule) => (
            <RuleCard key={rule.id} rule={rule} />
          ))}
        </ul>
      )}
    </section>
  );
}
