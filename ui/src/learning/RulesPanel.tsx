import { useState } from 'react';
import { addOwnerRedline, deleteOwnerRedline, updateOwnerRedline, type ActiveRule } from '../lib/commands';
import { errorText } from '../lib/errors';
import { EditorForm } from './EditorForm';
import { localTime, readableRule, SEVERITY_LABELS } from './format';
import { LearningSection } from './LearningSection';

const MAX_RULE_CHARACTERS = 500;

/** The text box of a red line of the owner's own: a new one, or the words of one to change. */
function OwnerRuleEditor({
  initial = '',
  onSave,
  onCancel,
}: {
  initial?: string;
  onSave: (text: string) => Promise<void>;
  onCancel: () => void;
}) {
  const [text, setText] = useState(initial);
  return (
    <EditorForm
      className="learning-owner-rule"
      label={initial ? '修改红线' : '新增红线'}
      onSave={() => onSave(text)}
      canSave={text.trim() !== ''}
      onCancel={onCancel}
    >
      <textarea
        className="learning-input learning-editor__text"
        value={text}
        rows={2}
        maxLength={MAX_RULE_CHARACTERS}
        placeholder="写下每个回答都必须遵守的规定，例如：不推荐任何含酒精的套餐"
        aria-label="红线内容"
        onChange={(event) => setText(event.target.value)}
      />
    </EditorForm>
  );
}

function OwnerRuleCard({ rule, wording, onChanged }: { rule: ActiveRule; wording: string; onChanged: () => void }) {
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState('');

  const remove = async () => {
    setError('');
    try {
      await deleteOwnerRedline(rule.id);
      onChanged();
    } catch (failure) {
      setError(errorText(failure));
      setConfirming(false);
    }
  };

  return (
    <li className="learning-rule learning-rule--critical" data-testid="learning-rule">
      <div className="learning-rule__head">
        <strong>🔴 我的红线</strong>
        <span className="learning-rule__date">更新于 {localTime(rule.createdAt)}</span>
      </div>
      {editing ? (
        <OwnerRuleEditor
          initial={wording}
          onSave={async (text) => {
            await updateOwnerRedline(rule.id, text);
            setEditing(false);
            onChanged();
          }}
          onCancel={() => setEditing(false)}
        />
      ) : (
        <>
          <p className="learning-rule__line">{wording}</p>
          <span className="learning-memory__actions">
            {confirming ? (
              <>
                <button type="button" className="learning-link learning-link--danger" onClick={() => void remove()}>
                  确认删除
                </button>
                <button type="button" className="learning-link" onClick={() => setConfirming(false)}>
                  取消
                </button>
              </>
            ) : (
              <>
                <button type="button" className="learning-link" onClick={() => setEditing(true)}>
                  编辑
                </button>
                <button
                  type="button"
                  className="learning-link learning-link--danger"
                  onClick={() => setConfirming(true)}
                >
                  删除
                </button>
              </>
            )}
          </span>
        </>
      )}
      {error && (
        <p className="learning-error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

function LearnedRuleCard({ rule }: { rule: ActiveRule }) {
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

/** The red lines and hints that every answer now follows: the owner's own, and those learned from 差评. */
export function RulesPanel({ rules, onChanged }: { rules: ActiveRule[]; onChanged: () => void }) {
  const [adding, setAdding] = useState(false);
  return (
    <LearningSection
      titleId="learning-rules-title"
      title="红线与提示"
      addLabel="写一条红线"
      adding={adding}
      onAdd={() => setAdding(true)}
      hint="这些规则会加入之后每一次回答的要求里：“我的红线”由你亲自写下，其余由差评自动生成。"
    >
      {adding && (
        <OwnerRuleEditor
          onSave={async (text) => {
            await addOwnerRedline(text);
            setAdding(false);
            onChanged();
          }}
          onCancel={() => setAdding(false)}
        />
      )}
      {rules.length === 0 ? (
        <p className="learning-empty">还没有规则。可以写一条自己的红线，例如“不推荐任何含酒精的套餐”。</p>
      ) : (
        <ul className="learning-rules">
          {rules.map((rule) =>
            typeof rule.ownerWording === 'string' ? (
              <OwnerRuleCard key={rule.id} rule={rule} wording={rule.ownerWording} onChanged={onChanged} />
            ) : (
              <LearnedRuleCard key={rule.id} rule={rule} />
            ),
          )}
        </ul>
      )}
    </LearningSection>
  );
}
