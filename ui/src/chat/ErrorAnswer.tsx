import { RotateCcw } from 'lucide-react';
import { useAppStore } from '../store';
import { guidanceFor } from './errorGuidance';
import type { ErrorCode } from '../lib/errors';
import { AUTO_MODEL_ID, BUILTIN_MODELS, chosenEndpoint } from '../utils/models';

interface Props {
  text: string;
  /** The kind of failure the back end named. */
  code?: ErrorCode;
  onRetry?: () => void;
}

/** A failed question: the guidance first, the technical line small under it, then 重试 when it can be asked again. */
export function ErrorAnswer({ text, code, onRetry }: Props) {
  const openModelSettings = useAppStore((s) => s.openModelSettings);
  // The endpoint the chat asks now: where the fix and the top-up page are.
  const endpointId = useAppStore(({ currentModel, endpoints }) => {
    const builtin = BUILTIN_MODELS.find((model) => model.id === currentModel);
    const fromList = endpoints ? chosenEndpoint(currentModel, endpoints)?.id : undefined;
    return builtin?.endpointId ?? fromList ?? (currentModel === AUTO_MODEL_ID ? 'deepseek' : currentModel);
  });
  const guidance = guidanceFor(code, text, endpointId);
  const openSettings = () => openModelSettings(endpointId);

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
