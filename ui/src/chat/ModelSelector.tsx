import { useEffect, useRef, useState } from 'react';
import { Check, ChevronDown, Cpu, Plus, Trash2 } from 'lucide-react';
import { KeyringNotice } from '../components/KeyringNotice';
import { useAppStore } from '../store';
import {
  AUTO_MODEL_ID,
  BUILTIN_MODELS,
  CUSTOM_MODEL_COLOR,
  autoEndpoint,
  builtinLabel,
  displayAddress,
  endpointLabel,
  keyStatus,
} from '../utils/models';

interface Props {
  onAddCustomModel(): void;
}

/** The chat bar's model picker: automatic choice, built-in models and the user's own models. */
export function ModelSelector({ onAddCustomModel }: Props) {
  const currentModel = useAppStore((s) => s.currentModel);
  const customModels = useAppStore((s) => s.customModels);
  const activeModelId = useAppStore((s) => s.activeModelId);
  const setCurrentModel = useAppStore((s) => s.setCurrentModel);
  const setAutoMode = useAppStore((s) => s.setAutoMode);
  const removeCustomModel = useAppStore((s) => s.removeCustomModel);
  const endpoints = useAppStore((s) => s.endpoints);

  const [open, setOpen] = useState(false);
  const autoMode = currentModel === AUTO_MODEL_ID;
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const closeOutside = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', closeOutside);
    document.addEventListener('keydown', closeOnEscape);
    return () => {
      document.removeEventListener('mousedown', closeOutside);
      document.removeEventListener('keydown', closeOnEscape);
    };
  }, [open]);

  const endpointOf = (id: string) => endpoints?.find((endpoint) => endpoint.id === id);
  const activeCustom = customModels.find((model) => model.id === activeModelId);
  const picked = endpoints ? autoEndpoint(endpoints) : undefined;
  const autoDescription = picked ? `将使用 ${endpointLabel(picked)}` : '尚未配置任何密钥';
  const builtinShown = BUILTIN_MODELS.find((model) => model.id === currentModel) ?? BUILTIN_MODELS[0];
  const shown = activeCustom
    ? {
        name: activeCustom.name,
        description: `自定义 · ${keyStatus(endpointOf(activeCustom.id))}`,
        color: CUSTOM_MODEL_COLOR,
      }
    : currentModel === AUTO_MODEL_ID
      ? { name: picked ? `自动 · ${endpointLabel(picked)}` : '自动', description: autoDescription, color: '#FF9800' }
      : {
          name: builtinLabel(builtinShown, endpointOf(builtinShown.endpointId)),
          description: `${builtinShown.purpose} · ${keyStatus(endpointOf(builtinShown.endpointId))}`,
          color: builtinShown.color,
        };
  const choose = (id: string) => {
    setCurrentModel(id);
    setOpen(false);
  };

  return (
    <div className="model-selector" ref={root}>
      <button
        type="button"
        className={`model-button${open ? ' is-open' : ''}`}
        onClick={() => setOpen((value) => !value)}
        aria-haspopup="listbox"
        aria-expanded={open}
        title={shown.description}
        data-testid="model-button"
      >
        <Cpu size={14} style={{ color: shown.color }} aria-hidden="true" />
        <span className="model-button-name">{shown.name}</span>
        <ChevronDown size={14} className="model-button-caret" aria-hidden="true" />
      </button>

      {open && (
        <div className="model-panel" role="listbox" data-testid="model-panel">
          <label className="model-auto-switch">
            <span>自动模式</span>
            <input
              type="checkbox"
              role="switch"
              checked={autoMode}
              onChange={(event) => setAutoMode(event.target.checked)}
              aria-label="自动模式"
            />
            <span className="switch-track" aria-hidden="true" />
          </label>

          <div className="model-section-title">内置模型</div>
          {!autoMode && (
            <button
              type="button"
              className="list-row model-option"
              role="option"
              aria-selected={false}
              onClick={() => choose(AUTO_MODEL_ID)}
            >
              <span className="model-dot" style={{ background: 'linear-gradient(135deg, #FFD600, #FF9800)' }} />
              <span className="model-option-text">
                <span className="model-option-name">自动选择</span>
                <span className="model-option-desc">{autoDescription}</span>
              </span>
            </button>
          )}
          {BUILTIN_MODELS.map((model) => (
            <button
              type="button"
              key={model.id}
              className="list-row model-option"
              role="option"
              aria-selected={currentModel === model.id}
              onClick={() => choose(model.id)}
            >
              <span className="model-dot" style={{ background: model.color }} />
              <span className="model-option-text">
                <span className="model-option-name">{builtinLabel(model, endpointOf(model.endpointId))}</span>
                <span className="model-option-desc">
                  {model.purpose} · {keyStatus(endpointOf(model.endpointId))}
                </span>
              </span>
              {currentModel === model.id && <Check size={15} className="model-check" />}
            </button>
          ))}

          {customModels.length > 0 && (
            <>
              <div className="model-section-title">自定义模型</div>
              {customModels.map((model) => (
                <div
                  key={model.id}
                  className="list-row model-option model-option-custom"
                  role="option"
                  aria-selected={model.id === activeModelId}
                >
                  <button type="button" className="list-row model-option-main" onClick={() => choose(model.id)}>
                    <span className="model-dot" style={{ background: CUSTOM_MODEL_COLOR }} />
                    <span className="model-option-text">
                      <span className="model-option-name">{model.name}</span>
                      <span className="model-option-desc">
                        {model.model} · {displayAddress(model.apiBase)} · {keyStatus(endpointOf(model.id))}
                      </span>
                    </span>
                    {model.id === activeModelId && <Check size={15} className="model-check" />}
                  </button>
                  <button
                    type="button"
                    className="model-delete"
                    title="删除"
                    aria-label={`删除 ${model.name}`}
                    onClick={() => {
                      if (window.confirm('确定删除此模型？')) void removeCustomModel(model.id);
                    }}
                  >
                    <Trash2 size={14} />
                  </button>
                </div>
              ))}
              <KeyringNotice className="model-notice" />
            </>
          )}

          <button
            type="button"
            className="model-add"
            onClick={() => {
              setOpen(false);
              onAddCustomModel();
            }}
          >
            <Plus size={15} />
            添加自定义模型
          </button>
        </div>
      )}
    </div>
  );
}
