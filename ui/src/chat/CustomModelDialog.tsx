import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { useAppStore } from '../store';
import { errorText } from '../lib/errors';

interface Props {
  onClose(): void;
}

const FIELDS = [
  { key: 'name', label: '显示名称', placeholder: '如：我的GPT-4o、Claude Sonnet', type: 'text' },
  { key: 'apiKey', label: 'API Key', placeholder: 'sk-xxxxxxxxxxxxxxxxxxxxxxxx', type: 'password' },
  { key: 'apiBase', label: 'API 地址 (API Base URL)', placeholder: '如：https://api.openai.com/v1', type: 'text' },
  {
    key: 'model',
    label: '模型名称 (Model ID)',
    placeholder: '如：gpt-4o、claude-3.5-sonnet、deepseek-chat',
    type: 'text',
  },
] as const;

type FieldKey = (typeof FIELDS)[number]['key'];

/** Adds an OpenAI-compatible model of the user's own. */
export function CustomModelDialog({ onClose }: Props) {
  const addCustomModel = useAppStore((s) => s.addCustomModel);
  const secretsInMemoryOnly = useAppStore((s) => s.secretsInMemoryOnly);
  const [values, setValues] = useState<Record<FieldKey, string>>({ name: '', apiKey: '', apiBase: '', model: '' });
  const first = useRef<HTMLInputElement>(null);

  useEffect(() => {
    first.current?.focus();
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', closeOnEscape);
    return () => document.removeEventListener('keydown', closeOnEscape);
  }, [onClose]);

  const confirm = () => {
    const trimmed = {
      name: values.name.trim(),
      apiKey: values.apiKey.trim(),
      apiBase: values.apiBase.trim(),
      model: values.model.trim(),
    };
    if (!trimmed.name || !trimmed.apiKey || !trimmed.apiBase || !trimmed.model) {
      window.alert('请填写完整信息');
      return;
    }
    addCustomModel(trimmed).then(
      () => onClose(),
      (error: unknown) => window.alert(`保存失败：${errorText(error)}`),
    );
  };

  return (
    <div className="dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="custom-model-title">
        <div className="dialog-header">
          <h2 id="custom-model-title">🔧 添加自定义模型</h2>
          <button type="button" className="icon-button" onClick={onClose} aria-label="关闭">
            <X size={18} />
          </button>
        </div>
        <form
          className="dialog-body"
          onSubmit={(event) => {
            event.preventDefault();
            confirm();
          }}
        >
          {FIELDS.map((field, index) => (
            <label key={field.key} className="dialog-field">
              <span>{field.label}</span>
              <input
                ref={index === 0 ? first : undefined}
                type={field.type}
                value={values[field.key]}
                placeholder={field.placeholder}
                autoComplete="off"
                spellCheck={false}
                onChange={(event) => setValues((current) => ({ ...current, [field.key]: event.target.value }))}
              />
            </label>
          ))}
          <p className="dialog-hint">
            <strong>提示：</strong>支持 OpenAI 兼容格式的 API。填写后可在对话中切换使用此模型。API Key 安全存储在本地。
          </p>
          {secretsInMemoryOnly && (
            <p className="dialog-notice" role="note">
              ⚠️ 未检测到系统密钥环，API Key 仅在本次运行中保留，重启后需重新填写
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" className="button-secondary" onClick={onClose}>
              取消
            </button>
            <button type="submit" className="button-primary">
              ✅ 确认添加
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
