import { useState } from 'react';
import { saveEndpoint, testEndpoint } from '../lib/commands';
import { useAppStore } from '../store';
import { BUILTIN_MODELS } from '../utils/models';
import { errorText } from '../lib/errors';

const KEY_PAGES: Record<string, { href: string; host: string }> = {
  deepseek: { href: 'https://platform.deepseek.com/api_keys', host: 'platform.deepseek.com' },
  dashscope: { href: 'https://bailian.console.aliyun.com/', host: 'bailian.console.aliyun.com' },
  siliconflow: { href: 'https://cloud.siliconflow.cn/account/ak', host: 'cloud.siliconflow.cn' },
};

/** First start without any key: which services work, where to get a key, a field to paste it. */
export function WelcomeCard({ onClose }: { onClose(): void }) {
  const refreshEndpoints = useAppStore((s) => s.refreshEndpoints);
  const setCurrentModel = useAppStore((s) => s.setCurrentModel);
  const setActiveModel = useAppStore((s) => s.setActiveModel);
  const [endpointId, setEndpointId] = useState('deepseek');
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const connect = async () => {
    setBusy(true);
    setResult(null);
    try {
      await saveEndpoint({ id: endpointId, apiKey: key.trim() });
      setKey('');
      const tested = await testEndpoint(endpointId);
      setResult({ ok: tested.ok, text: tested.ok ? `${tested.message}。现在可以提问了。` : tested.message });
      if (tested.ok) {
        const model = BUILTIN_MODELS.find((entry) => entry.endpointId === endpointId);
        if (model) setCurrentModel(model.id);
        setActiveModel(null);
      }
      await refreshEndpoints();
    } catch (error) {
      setResult({ ok: false, text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="welcome-card" aria-label="欢迎使用" data-testid="welcome-card">
      <p>
        <b>👋 欢迎使用 Koripan 膳策</b>
      </p>
      <p>要得到真实的回答，需要一个大模型服务的 API Key（按用量付费，通常几元钱可以用很久）。支持：</p>
      <ul>
        {BUILTIN_MODELS.map((model) => (
          <li key={model.endpointId}>
            {model.provider}（{model.defaultModel}）· 获取密钥：
            <a href={KEY_PAGES[model.endpointId].href} target="_blank" rel="noreferrer">
              {KEY_PAGES[model.endpointId].host}
            </a>
          </li>
        ))}
      </ul>
      <div className="welcome-card-row">
        <select aria-label="服务" value={endpointId} onChange={(event) => setEndpointId(event.target.value)}>
          {BUILTIN_MODELS.map((model) => (
            <option key={model.endpointId} value={model.endpointId}>
              {model.provider}
            </option>
          ))}
        </select>
        <input
          type="password"
          aria-label="API Key"
          autoComplete="off"
          placeholder="粘贴 API Key"
          value={key}
          onChange={(event) => setKey(event.target.value)}
        />
        <button type="button" className="primary" disabled={busy || key.trim() === ''} onClick={() => void connect()}>
          测试连接
        </button>
        <button type="button" onClick={onClose}>
          稍后再说
        </button>
      </div>
      {busy && <p className="welcome-card-result">正在保存并测试…</p>}
      {result && (
        <p className="welcome-card-result" role="status" data-testid="welcome-result">
          {result.ok ? '✅ ' : '⚠️ '}
          {result.text}
        </p>
      )}
    </section>
  );
}
