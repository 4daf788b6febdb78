import { useEffect, useState, type FormEvent } from 'react';
import { AUTO_MODEL_ID, builtinLabel, chosenEndpoint, displayAddress, endpointLabel } from '../utils/models';
import { KeyringNotice } from '../components/KeyringNotice';
import { useAppStore } from '../store';
import { SETTINGS_MODELS } from './builtinModels';
import { CardHeader } from './CardHeader';
import { EndpointCard } from './EndpointCard';
import { Switch } from './Switch';
import { TextField } from './TextField';

interface FormFields {
  name: string;
  apiKey: string;
  apiBase: string;
  model: string;
}

const EMPTY_FORM: FormFields = { name: '', apiKey: '', apiBase: '', model: '' };

const FORM_INPUTS: { key: keyof FormFields; label: string; placeholder: string }[] = [
  { key: 'name', label: '显示名称', placeholder: '如：我的GPT-4o' },
  { key: 'apiKey', label: 'API Key', placeholder: 'sk-xxxxxxxxxxxxxxxx（本地加密存储）' },
  { key: 'apiBase', label: 'API Base URL', placeholder: 'https://api.openai.com/v1' },
  { key: 'model', label: '模型名称', placeholder: 'gpt-4o / claude-sonnet-4...' },
];

/** Name, key, address and model id are all needed for a model that answers. */
export function canAddCustomModel(fields: FormFields): boolean {
  return (
    fields.name.trim() !== '' &&
    fields.apiKey.trim() !== '' &&
    fields.apiBase.trim() !== '' &&
    fields.model.trim() !== ''
  );
}

function CustomModelForm({ onDone }: { onDone: () => void }) {
  const addCustomModel = useAppStore((state) => state.addCustomModel);
  const [fields, setFields] = useState<FormFields>(EMPTY_FORM);
  const [error, setError] = useState('');
  const update = (key: keyof FormFields) => (value: string) => setFields((current) => ({ ...current, [key]: value }));
  const ready = canAddCustomModel(fields);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!ready) return;
    const first = useAppStore.getState().customModels.length === 0;
    addCustomModel({
      provider: 'openai',
      name: fields.name.trim(),
      apiKey: fields.apiKey.trim(),
      apiBase: fields.apiBase.trim(),
      model: fields.model.trim(),
      maxTokens: 4096,
      temperature: 0.7,
      isActive: first,
    }).then(
      (id) => {
        if (first) useAppStore.getState().setActiveModel(id);
        setFields(EMPTY_FORM);
        onDone();
      },
      (failure: unknown) => setError(typeof failure === 'string' ? failure : String(failure)),
    );
  };

  return (
    <form className="st-model-form" onSubmit={submit} aria-label="添加自定义模型">
      <h4 className="st-model-form__title">添加自定义模型</h4>
      <div className="st-model-form__grid">
        {FORM_INPUTS.map(({ key, label, placeholder }) => (
          <TextField
            key={key}
            label={label}
            type={key === 'apiKey' ? 'password' : 'text'}
            autoComplete={key === 'apiKey' ? 'off' : undefined}
            placeholder={placeholder}
            value={fields[key]}
            onChange={update(key)}
          />
        ))}
      </div>
      {error && (
        <p className="st-endpoint__result is-error" role="alert">
          ⚠️ {error}
        </p>
      )}
      <div className="st-model-form__actions">
        <button type="submit" className="st-button st-button--primary" disabled={!ready}>
          确认添加
        </button>
        <button
          type="button"
          className="st-button"
          onClick={() => {
            setFields(EMPTY_FORM);
            onDone();
          }}
        >
          取消
        </button>
      </div>
    </form>
  );
}

/** Automatic choice, the three built-in models and the owner's own models. */
/** The endpoint the tab opens at ("去设置" of a question that failed), and whether its model list opens. */
export interface EndpointFocus {
  endpointId: string;
  pickModel: boolean;
}

export function ModelsTab({ focus }: { focus: EndpointFocus | null }) {
  const customModels = useAppStore((state) => state.customModels);
  const activeModelId = useAppStore((state) => state.activeModelId);
  const setActiveModel = useAppStore((state) => state.setActiveModel);
  const setAutoMode = useAppStore((state) => state.setAutoMode);
  const currentModel = useAppStore((state) => state.currentModel);
  const autoMode = currentModel === AUTO_MODEL_ID;
  const removeCustomModel = useAppStore((state) => state.removeCustomModel);
  const endpoints = useAppStore((state) => state.endpoints);
  const endpointsError = useAppStore((state) => state.endpointsError);
  const [formOpen, setFormOpen] = useState(false);
  const endpointOf = (id: string) => endpoints?.find((endpoint) => endpoint.id === id);
  const chosen = endpoints ? chosenEndpoint(currentModel, endpoints) : undefined;
  const configured = (endpoints ?? []).filter((endpoint) => endpoint.builtin && endpoint.keySource !== 'none').length;

  useEffect(() => {
    if (endpoints === null) void useAppStore.getState().refreshEndpoints();
  }, [endpoints]);

  return (
    <div className="settings-stack">
      <KeyringNotice className="st-card__warning" />
      <section className="st-card st-card--auto">
        <CardHeader emoji="⚡" brand title="自动模式" subtitle="系统根据任务复杂度自动选择最优模型">
          <Switch label="自动模式" checked={autoMode} onChange={setAutoMode} />
        </CardHeader>
        {autoMode ? (
          <p className="st-card__note st-card__note--on">已开启 · Koripan 将自动选择最合适的模型处理你的请求</p>
        ) : (
          chosen && <p className="st-card__note">已关闭 · 提问将发给「{endpointLabel(chosen)}」</p>
        )}
      </section>

      <section className="st-card">
        <div className="st-card__header">
          <h3 className="st-card__title">内置模型</h3>
          <span className="st-card__count">{configured} 个已配置</span>
        </div>
        {endpoints === null ? (
          <p
            className={endpointsError ? 'st-card__warning' : 'st-empty__hint'}
            role={endpointsError ? 'alert' : undefined}
          >
            {endpointsError ? `⚠️ ${endpointsError}` : '正在读取模型配置…'}
          </p>
        ) : (
          <div className="st-endpoint-list">
            {SETTINGS_MODELS.map((model) => {
              const endpoint = endpointOf(model.endpointId);
              if (!endpoint) return null;
              return (
                <EndpointCard
                  key={endpoint.id}
                  focus={focus}
                  endpoint={endpoint}
                  dot={model.dot}
                  title={builtinLabel(model, endpoint)}
                  subtitle={`${model.purpose} · ${model.note} · 获取密钥：${displayAddress(model.keyPage)}`}
                />
              );
            })}
          </div>
        )}
      </section>

      <section className="st-card">
        <div className="st-card__header">
          <h3 className="st-card__title">自定义模型</h3>
          <button
            type="button"
            className={`st-button st-button--small${formOpen ? ' st-button--pressed' : ' st-button--primary'}`}
            onClick={() => setFormOpen((open) => !open)}
            aria-expanded={formOpen}
          >
            ➕ 配置自定义模型
          </button>
        </div>
        {formOpen && <CustomModelForm onDone={() => setFormOpen(false)} />}
        {customModels.length === 0 ? (
          <div className="st-empty">
            <p className="st-empty__title">尚未配置自定义模型</p>
            <p className="st-empty__hint">点击上方按钮接入你自己的大模型API</p>
          </div>
        ) : (
          <div className="st-endpoint-list">
            {customModels.map((model) => {
              const active = model.id === activeModelId;
              const endpoint = endpointOf(model.id);
              if (!endpoint) return null;
              return (
                <EndpointCard
                  key={model.id}
                  focus={focus}
                  endpoint={endpoint}
                  dot="🎯"
                  title={model.name}
                  subtitle={`${model.model} · ${displayAddress(model.apiBase)}`}
                  actions={
                    <>
                      {active ? (
                        <button
                          type="button"
                          className="st-badge st-badge--brand"
                          onClick={() => setActiveModel(null)}
                          title="点击停用"
                        >
                          使用中
                        </button>
                      ) : (
                        <button
                          type="button"
                          className="st-button st-button--small"
                          onClick={() => setActiveModel(model.id)}
                        >
                          使用
                        </button>
                      )}
                      <button
                        type="button"
                        className="st-model-row__remove"
                        onClick={() => void removeCustomModel(model.id)}
                        aria-label={`删除 ${model.name}`}
                        title="删除"
                      >
                        ✕
                      </button>
                    </>
                  }
                />
              );
            })}
          </div>
        )}
      </section>
    </div>
  );
}
