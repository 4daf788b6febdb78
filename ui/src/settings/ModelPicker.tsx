import { useState } from 'react';
import { listModels } from '../lib/commands';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** 选择模型: the provider's current model list beside the free text field, read on request. */
export function ModelPicker({
  endpointId,
  value,
  onChange,
}: {
  endpointId: string;
  value: string;
  onChange(model: string): void;
}) {
  const [models, setModels] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = async () => {
    setBusy(true);
    setError(null);
    try {
      setModels((await listModels(endpointId)).map((entry) => entry.id));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="st-model-picker">
      {models === null ? (
        <button type="button" className="st-button st-button--small" disabled={busy} onClick={() => void load()}>
          {busy ? '正在读取…' : '选择模型'}
        </button>
      ) : (
        <select
          className="text-box"
          aria-label="服务商的模型"
          value={models.includes(value) ? value : ''}
          onChange={(event) => event.target.value && onChange(event.target.value)}
        >
          <option value="">{models.length > 0 ? `从 ${models.length} 个模型中选择…` : '服务商没有列出模型'}</option>
          {models.map((model) => (
            <option key={model} value={model}>
              {model}
            </option>
          ))}
        </select>
      )}
      {error && (
        <p className="st-card__warning" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
