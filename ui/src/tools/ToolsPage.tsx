import { useEffect, useEffectEvent, useState, type FormEvent } from 'react';
import { executeTool, listTools, type ToolDescriptor } from '../lib/commands';
import { useAppStore } from '../store';
import { MenuEngineering } from './menu/MenuEngineering';
import type { MatrixTable } from '../components/menuChart';
import {
  RESULT_LABELS,
  TOOL_FIELDS,
  hasUnusableFigure,
  isRunnable,
  readToolForm,
  toolSummary,
  type FieldErrors,
  type RunnableTool,
} from './toolForms';
import { PricingCard, ScorecardCard } from './ReferenceCards';
import './tools.css';
import { errorText } from '../lib/errors';
import { useCommand } from '../lib/useCommand';

type Result = Record<string, unknown>;
const record = (value: unknown): Result => (value && typeof value === 'object' ? (value as Result) : {});
const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
const failureText = (error: unknown) => errorText(error) || '未知错误';

function ResultView({ toolId, result }: { toolId: RunnableTool; result: Result }) {
  const labels = RESULT_LABELS[toolId];
  if (labels) {
    const figures = record(result.result);
    return (
      <dl className="tool-figures">
        {labels
          .filter(([key]) => figures[key] !== undefined)
          .map(([key, label]) => (
            <div key={key} className={`tool-figure${key === labels[0][0] ? ' tool-figure--main' : ''}`}>
              <dt>{label}</dt>
              <dd>{text(figures[key])}</dd>
            </div>
          ))}
      </dl>
    );
  }
  if (toolId === 'menu-matrix') {
    const matrix = record(result.matrix);
    return (
      <>
        <div className="tool-table-scroll">
          <table className="tool-table">
            <thead>
              <tr>
                <th>象限</th>
                <th>怎么做</th>
              </tr>
            </thead>
            <tbody>
              {['star', 'plowhorse', 'puzzle', 'dog'].map((key) => {
                const quadrant = record(matrix[key]);
                return (
                  <tr key={key}>
                    <td>
                      <span className="tool-swatch" style={{ background: text(quadrant.color) }} aria-hidden="true" />
                      {text(quadrant.quadrant)}
                    </td>
                    <td>{text(quadrant.action)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
        <p className="tool-note">{text(result.tip)}</p>
      </>
    );
  }
  if (toolId === 'location-scorecard') return <ScorecardCard result={result} />;
  return <PricingCard result={result} />;
}

function ToolPanel({ tool, onClose }: { tool: ToolDescriptor & { id: RunnableTool }; onClose: () => void }) {
  const fields = TOOL_FIELDS[tool.id];
  const [values, setValues] = useState<Record<string, string>>({});
  // How each reworded input is read ("按 120000 元计算"), shown as it is typed.
  const { readings } = readToolForm(tool.id, values);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [result, setResult] = useState<{ inputs: Record<string, string>; value: Result } | null>(null);
  const [running, setRunning] = useState(false);

  const run = async (event?: FormEvent) => {
    event?.preventDefault();
    const { params, errors: refused } = readToolForm(tool.id, values);
    setErrors(refused);
    setFailure(null);
    if (Object.keys(refused).length > 0) {
      // A result of other numbers must not stand beside the refused ones.
      setResult(null);
      return;
    }
    setRunning(true);
    try {
      const value = record(await executeTool(tool.id, params));
      if (hasUnusableFigure(value)) {
        setResult(null);
        setFailure('这组数字算不出有意义的结果，请检查输入');
      } else {
        setResult({ inputs: { ...values }, value });
      }
    } catch (error) {
      setResult(null);
      setFailure(`计算失败：${failureText(error)}`);
    } finally {
      setRunning(false);
    }
  };

  // Reference cards need no input: show them at once, once per tool.
  const showReferenceCard = useEffectEvent(() => {
    if (fields.length === 0) void run();
  });
  useEffect(() => showReferenceCard(), [tool.id]);

  const sendToChat = () => {
    if (!result) return;
    const store = useAppStore.getState();
    store.navigate({ page: 'chat', input: toolSummary(tool.id, tool.name, result.inputs, result.value) });
  };

  return (
    <section className="tool-panel" aria-label={tool.name} data-testid={`tool-panel-${tool.id}`}>
      <header className="tool-panel__head">
        <h2>{tool.name}</h2>
        <button type="button" className="tool-button tool-button--plain" onClick={onClose}>
          返回工具列表
        </button>
      </header>
      <p className="tool-note">{tool.description}</p>
      {fields.length > 0 && (
        <form className="tool-form" onSubmit={run} noValidate>
          {fields.map((field) => {
            const id = `tool-${tool.id}-${field.key}`;
            const error = errors[field.key];
            return (
              <div key={field.key} className="tool-field">
                <label htmlFor={id}>
                  {field.label}
                  {field.optional && <span className="tool-optional">（选填）</span>}
                </label>
                <div className={`tool-input${error ? ' tool-input--error' : ''}`}>
                  <input
                    id={id}
                    inputMode="decimal"
                    placeholder={field.placeholder}
                    value={values[field.key] ?? ''}
                    aria-invalid={error ? true : undefined}
                    aria-describedby={error ? `${id}-error` : undefined}
                    onChange={(event) => setValues((current) => ({ ...current, [field.key]: event.target.value }))}
                  />
                  <span className="tool-unit">{field.unit}</span>
                </div>
                {error ? (
                  <p className="tool-error" id={`${id}-error`} role="alert">
                    {error}
                  </p>
                ) : readings[field.key] ? (
                  <p className="tool-reading" data-testid={`reading-${field.key}`}>
                    {readings[field.key]}
                  </p>
                ) : (
                  field.hint && <p className="tool-hint">{field.hint}</p>
                )}
              </div>
            );
          })}
          <button type="submit" className="tool-button" disabled={running}>
            {running ? '计算中…' : '计算'}
          </button>
        </form>
      )}
      {failure && (
        <p className="tool-error" role="alert">
          {failure}
        </p>
      )}
      {result && (
        <div className="tool-result" data-testid="tool-result">
          <ResultView toolId={tool.id} result={result.value} />
          <button type="button" className="tool-button" onClick={sendToChat}>
            发送到对话
          </button>
        </div>
      )}
      {tool.id === 'menu-matrix' && result && <MenuEngineering matrix={record(result.value.matrix) as MatrixTable} />}
    </section>
  );
}

/** The 工具 page: the back end's calculators and reference cards. */
export function ToolsPage() {
  const listed = useCommand(listTools);
  const tools = listed.data === undefined ? null : Array.isArray(listed.data) ? listed.data : [];
  const loadError = listed.error && `工具列表加载失败：${failureText(listed.error)}，请稍后重试`;
  const [openId, setOpenId] = useState<string | null>(null);

  const open = tools?.find((tool) => tool.id === openId);
  if (open && isRunnable(open.id)) {
    return (
      <div className="tools-page">
        <ToolPanel tool={open as ToolDescriptor & { id: RunnableTool }} onClose={() => setOpenId(null)} />
      </div>
    );
  }

  return (
    <div className="tools-page">
      <p className="tools-page__intro">把经营数字算清楚，再把结果发到对话里继续追问。</p>
      {loadError && (
        <p className="tool-error" role="alert">
          {loadError}
        </p>
      )}
      {!tools && !loadError && <p className="tool-note">正在加载工具…</p>}
      <div className="tools-grid">
        {tools?.map((tool) => {
          const runnable = isRunnable(tool.id);
          return (
            <button
              key={tool.id}
              type="button"
              className={`tool-card${runnable ? '' : ' tool-card--soon'}`}
              disabled={!runnable}
              onClick={() => setOpenId(tool.id)}
              data-testid={`tool-${tool.id}`}
            >
              <span className="tool-card__head">
                <span className="tool-card__name">{tool.name}</span>
                <span className="tool-card__badge">{runnable ? tool.category : '即将推出'}</span>
              </span>
              <span className="tool-card__desc">{tool.description}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
