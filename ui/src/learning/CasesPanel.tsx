import { useState } from 'react';
import { resolveCase, type NegativeCase } from '../lib/commands';
import { MarkdownAnswer } from '../components/MarkdownAnswer';
import { caseTotals, localTime, SEVERITY_LABELS, violationLabel } from './format';
import { errorText } from '../lib/errors';

function CaseCard({ item, onResolved }: { item: NegativeCase; onResolved: () => void }) {
  const [noting, setNoting] = useState(false);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const resolve = async () => {
    setBusy(true);
    setError('');
    try {
      await resolveCase(item.id, note.trim() || undefined);
      onResolved();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <li className="learning-case" data-testid="learning-case">
      <div className="learning-case__head">
        <span className={`learning-badge learning-badge--${item.severity}`}>{violationLabel(item.violationType)}</span>
        <span className="learning-case__meta">
          {SEVERITY_LABELS[item.severity] ?? item.severity} · {localTime(item.createdAt)} · 累计 {item.count} 次
        </span>
      </div>
      <p className="learning-case__query">问：{item.userQuery}</p>
      <div className="learning-case__answer">
        <span className="learning-case__label">答：</span>
        <MarkdownAnswer className="learning-case__markdown" content={item.aiResponse} />
      </div>
      {item.comments.length > 0 && (
        <ul className="learning-case__comments" aria-label="店主说明">
          {item.comments.map((comment, index) => (
            <li key={index}>店主说明：{comment}</li>
          ))}
        </ul>
      )}
      {item.correctGuidance && <p className="learning-case__guidance">正确做法：{item.correctGuidance}</p>}
      {noting ? (
        <div className="learning-case__resolve">
          <input
            className="learning-input"
            value={note}
            maxLength={500}
            placeholder="备注（选填）：例如已经调整了菜单"
            aria-label="处理备注"
            onChange={(event) => setNote(event.target.value)}
          />
          <button type="button" className="learning-button learning-button--primary" disabled={busy} onClick={resolve}>
            确认已处理
          </button>
          <button type="button" className="learning-button" disabled={busy} onClick={() => setNoting(false)}>
            取消
          </button>
          <p className="learning-section__hint">标记后，新的同类差评会另开案例；由它生成的红线继续有效。</p>
        </div>
      ) : (
        <button type="button" className="learning-button" onClick={() => setNoting(true)}>
          已处理
        </button>
      )}
      {error && (
        <p className="learning-error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

/** Negative cases still open, with "已处理" and a note. */
export function CasesPanel({ cases, onResolved }: { cases: NegativeCase[]; onResolved: () => void }) {
  const { pending } = caseTotals(cases);
  return (
    <section className="learning-section" aria-labelledby="learning-cases-title">
      <h2 id="learning-cases-title" className="learning-section__title">
        差评案例{cases.length > 0 && `（${cases.length} 个案例，共 ${pending} 条差评）`}
      </h2>
      {cases.length === 0 ? (
        <p className="learning-empty">没有待处理的差评案例</p>
      ) : (
        <ul className="learning-cases">
          {cases.map((item) => (
            <CaseCard key={item.id} item={item} onResolved={onResolved} />
          ))}
        </ul>
      )}
    </section>
  );
}
