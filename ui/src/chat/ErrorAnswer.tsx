import { RotateCcw } from 'lucide-react';
import { useAppStore } from '../store';
import { guidanceFor } from './errorGuidance';
import { AUTO_MODEL_ID, BUILTIN_MODELS, chosenEndpoint } from '../utils/models';

/** A failed question: the guidance first, the technical line small under it, then 重试 when it can be asked again. */
export function ErrorAnswer({ text, model, onRetry }: { text: string; model?: string | null; onRetry?: () => void }) {
  const guidance = guidanceFor(text, model);
  const openModelSettings = useAppStore((s) => s.openModelSettings);
  const openSettings = () => {
    const { currentModel, endpoints } = useAppStore.getState();
    const builtin = BUILTIN_MODELS.find((model) => model.id === currentModel);
    const fromList = endpoints ? chosenEndpoint(currentModel, endpoints)?.id : undefined;
    openModelSettings(builtin?.endpointId ?? fromList ?? (currentModel === AUTO_MODEL_ID ? 'deepseek' : currentModel));
  };

  if (!guidance) {
    return (
      <div className="answer answer-error" data-testid="answer">
        <p>⚠️ {text}</p>
        {onRetry && (
          <button type="button" className="feedback-button retry-button" onClick={onRetry}>
            <RotateCcw size={12} /> 重试
          </button>
        )}
      </div>
    );
  }
  return (
    <div className="answer answer-error" data-testid="answer">
      <p className="error-title">⚠️ {guidance.title}</p>
      <p className="error-advice">
        {guidance.advice}
        {guidance.link && (
          <>
            {' '}
            <a href={guidance.link.href} target="_blank" rel="noreferrer">
              {guidance.link.label}
            </a>
          </>
        )}
      </p>
      {guidance.settings && (
        <button type="button" className="error-settings" onClick={openSettings}>
          去设置
        </button>
      )}
      <small className="error-technical" data-testid="error-technical">
        {text}
      </small>
      {onRetry && (
        <button type="button" className="feedback-button retry-button" onClick={onRetry}>
          <RotateCcw size={12} /> 重试
        </button>
      )}
    </div>
  );
}
