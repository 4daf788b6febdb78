import { useCallback, useEffect, useRef, useState } from 'react';
import { listModels } from '../lib/commands';
import { errorText } from '../lib/errors';

interface Props {
  endpointId: string;
  value: string;
  onChange(model: string): void;
  /** Reads the list at once and puts the focus on it (an error named a model that is gone). */
  openAtOnce?: boolean;
}

/** 选择模型: the provider's current models beside the free-text field, read when asked for. */
export function ModelPicker({ endpointId, value, onChange, openAtOnce = false }: Props) {
  const [models, setModels] = useState<string[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const select = useRef<HTMLSelectElement>(null);

  const load = useCallback(async () => {
    setBusy(true);
    setError(null);
    try {
      setModels((await listModels(endpointId)).map((entry) => entry.id));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }, [endpointId]);

  useEffect(() => {
    if (openAtOnce) void load();
  }, [openAtOnce, load]);

  useEffect(() => {
    if (openAtOnce && models) select.current?.focus();
  }, [openAtOnce, models]);

  return (
    <div className="st-model-picker">
      {models === null ? (
        <button type="button" className="st-button st-button--small" disabled={busy} onClick={() => void load()}>
          {busy ? '正在读取模型列表…' : '从服务商的模型列表中选择'}
        </button>
      ) : (
        <select
          ref={select}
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
        <p className="st-endpoint__result is-error" role="alert">
          ⚠️ {error}
        </p>
      )}
    </div>
  );
}
