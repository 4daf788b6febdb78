import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { saveEndpoint, testEndpoint, type Endpoint, type EndpointChange, type EndpointTest } from '../lib/commands';
import { keyStatus } from '../utils/models';
import { useAppStore } from '../store';
import { ModelPicker } from './ModelPicker';
import type { EndpointFocus } from './ModelsTab';
import { Switch } from './Switch';
import { TextField } from './TextField';
import { errorText } from '../lib/errors';

interface Props {
  endpoint: Endpoint;
  title: string;
  subtitle: string;
  dot: string;
  /** Buttons of a custom model (use, delete) shown beside the status. */
  actions?: ReactNode;
  /** The endpoint Settings was opened for: its card scrolls into view, with the key box or the model list ready. */
  focus: EndpointFocus | null;
}

const STATUS_CLASS: Record<Endpoint['keySource'], string> = {
  env: 'st-badge--green',
  keyring: 'st-badge--green',
  memory: 'st-badge--amber',
  none: 'st-badge--grey',
};

/** One endpoint's key, address and model, with its connection test. */
export function EndpointCard({ endpoint, title, subtitle, dot, actions, focus }: Props) {
  const refreshEndpoints = useAppStore((s) => s.refreshEndpoints);
  const [key, setKey] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [baseUrl, setBaseUrl] = useState(endpoint.baseUrl);
  const [model, setModel] = useState(endpoint.model);
  const [supportsTools, setSupportsTools] = useState(endpoint.supportsTools);
  const [vision, setVision] = useState(endpoint.vision);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<{ ok: boolean; text: string; detail?: string } | null>(null);
  const card = useRef<HTMLElement>(null);
  const keyInput = useRef<HTMLInputElement>(null);
  const focused = focus?.endpointId === endpoint.id;
  const pickModel = focused && focus.pickModel;

  useEffect(() => {
    if (!focused) return;
    card.current?.scrollIntoView?.({ block: 'center' });
    if (!pickModel) keyInput.current?.focus();
  }, [focused, pickModel]);

  const pendingChange = (): EndpointChange | null => {
    const change: EndpointChange = { id: endpoint.id };
    if (key.trim() !== '') change.apiKey = key.trim();
    if (baseUrl.trim() !== endpoint.baseUrl) change.baseUrl = baseUrl.trim();
    if (model.trim() !== endpoint.model) change.model = model.trim();
    if (!endpoint.builtin && supportsTools !== endpoint.supportsTools) change.supportsTools = supportsTools;
    if (!endpoint.builtin && vision !== endpoint.vision) change.vision = vision;
    return Object.keys(change).length > 1 ? change : null;
  };

  const save = async (change: EndpointChange): Promise<boolean> => {
    try {
      const saved = await saveEndpoint(change);
      setKey('');
      setBaseUrl(saved.baseUrl);
      setModel(saved.model);
      setSupportsTools(saved.supportsTools);
      setVision(saved.vision);
      await refreshEndpoints();
      return true;
    } catch (error) {
      setLine({ ok: false, text: errorText(error) });
      return false;
    }
  };

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setLine(null);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const onSave = () =>
    run(async () => {
      const change = pendingChange();
      if (change && (await save(change))) setLine({ ok: true, text: '已保存' });
    });

  // What is typed is tried first and saved only when it works: a mistyped key
  // never replaces the one that works.
  const onTest = () =>
    run(async () => {
      const change = pendingChange();
      let result: EndpointTest;
      try {
        const { id: _id, ...trial } = change ?? { id: endpoint.id };
        result = await testEndpoint(endpoint.id, change ? trial : undefined);
      } catch (error) {
        setLine({ ok: false, text: errorText(error) });
        return;
      }
      const detail = `${result.url}${result.status ? ` · HTTP ${result.status}` : ''}`;
      if (!result.ok) {
        const kept = change ? '。未保存，原来的设置不变（点「保存」可强制保存）' : '';
        setLine({ ok: false, text: `${result.message}${kept}`, detail });
        return;
      }
      if (change && !(await save(change))) return;
      setLine({ ok: true, text: change ? `${result.message}，已保存` : result.message, detail });
    });

  const onForgetKey = () =>
    run(async () => {
      if (await save({ id: endpoint.id, apiKey: '' })) setLine({ ok: true, text: '已删除保存的密钥' });
    });

  const keyPlaceholder = endpoint.keyHint ? `已保存（末尾 ${endpoint.keyHint}），输入新密钥可替换` : '粘贴 API Key';

  return (
    <section
      ref={card}
      className={`st-endpoint${focused ? ' st-endpoint--focused' : ''}`}
      aria-label={title}
      data-testid={`endpoint-${endpoint.id}`}
    >
      <div className="st-model-row">
        <span className="st-model-row__dot" aria-hidden="true">
          {dot}
        </span>
        <span className="st-model-row__text">
          <span className="st-model-row__name">{title}</span>
          <span className="st-model-row__description">{subtitle}</span>
        </span>
        <span className={`st-badge ${STATUS_CLASS[endpoint.keySource]}`} data-testid="key-status">
          {keyStatus(endpoint)}
        </span>
        {actions}
      </div>
      {endpoint.keySource === 'env' && <p className="st-endpoint__note">密钥来自环境变量，优先于这里保存的密钥。</p>}
      <div className="st-endpoint__key">
        <label className="st-field">
          <span className="st-field__label">API Key</span>
          <span className="st-secret">
            <input
              className="text-box"
              ref={keyInput}
              type={showKey ? 'text' : 'password'}
              autoComplete="off"
              spellCheck={false}
              placeholder={keyPlaceholder}
              value={key}
              onChange={(event) => setKey(event.target.value)}
            />
            <button
              type="button"
              className="st-secret__toggle"
              aria-label={showKey ? '隐藏密钥' : '显示密钥'}
              title={showKey ? '隐藏密钥' : '显示密钥'}
              onClick={() => setShowKey((shown) => !shown)}
            >
              {showKey ? <EyeOff size={15} /> : <Eye size={15} />}
            </button>
          </span>
        </label>
      </div>
      <details className="st-endpoint__advanced" open={pickModel || undefined}>
        <summary>高级</summary>
        <TextField label="API 地址 (Base URL)" type="text" spellCheck={false} value={baseUrl} onChange={setBaseUrl} />
        <TextField label="模型名称 (Model ID)" type="text" spellCheck={false} value={model} onChange={setModel} />
        <ModelPicker endpointId={endpoint.id} value={model} onChange={setModel} openAtOnce={pickModel} />
      </details>
      {!endpoint.builtin && (
        <div className="st-endpoint__tools">
          <span className="st-endpoint__tools-text">
            <span className="st-field__label">支持工具调用</span>
            <small>
              开启后，模型可直接调用成本、盈亏平衡和租金计算器；仅在该模型支持 OpenAI 格式的工具调用时开启。
            </small>
          </span>
          <Switch checked={supportsTools} onChange={setSupportsTools} label="支持工具调用" />
        </div>
      )}
      {!endpoint.builtin && (
        <div className="st-endpoint__tools">
          <span className="st-endpoint__tools-text">
            <span className="st-field__label">支持图片</span>
            <small>开启后，带图片的问题会发给这个模型；仅在该模型能识别图片（视觉模型）时开启。</small>
          </span>
          <Switch checked={vision} onChange={setVision} label="支持图片" />
        </div>
      )}
      <div className="st-endpoint__actions">
        <button
          type="button"
          className="st-button st-button--small st-button--primary"
          disabled={busy}
          onClick={onTest}
        >
          测试连接
        </button>
        <button
          type="button"
          className="st-button st-button--small"
          disabled={busy || pendingChange() === null}
          onClick={onSave}
        >
          保存
        </button>
        {(endpoint.keySource === 'keyring' || endpoint.keySource === 'memory') && (
          <button type="button" className="st-button st-button--small" disabled={busy} onClick={onForgetKey}>
            删除密钥
          </button>
        )}
        {busy && <span className="st-endpoint__busy">正在处理…</span>}
      </div>
      {line && (
        <p className={`st-endpoint__result${line.ok ? ' is-ok' : ' is-error'}`} role="status" data-testid="test-result">
          {line.ok ? '✅ ' : '⚠️ '}
          {line.text}
          {line.detail && <small className="st-endpoint__detail">{line.detail}</small>}
        </p>
      )}
    </section>
  );
}
