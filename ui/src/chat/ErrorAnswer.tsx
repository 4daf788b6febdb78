import { RotateCcw } from 'lucide-react';
import { useAppStore } from '../store';
import { guidanceFor } from './errorGuidance';
import type { ErrorCode } from '../lib/errors';
import { AUTO_MODEL_ID, BUILTIN_MODELS, chosenEndpoint } from '../utils/models';

interface Props {
  text: string;
  /** The kind of failure the back end named. */
  code?: ErrorCode;
  /** The model the question went to (the chosen one when not known). */
  model?: string | null;
  onRetry?: () => void;
}

/** A failed question: the guidance first, the technical line small under it, then 重试 when it can be asked again. */
export function ErrorAnswer({ text, code, model, onRetry }: Props) {
  // The endpoint the question went to: where the fix and the top-up page are.
  const endpointId = useAppStore(({ currentModel, endpoints }) => {
    const asked = model ?? currentModel;
    const builtin = BUILTIN_MODELS.find((entry) => entry.id === asked);
    const fromList = endpoints ? chosenEndpoint(asked, endpoints)?.id : undefined;
    return builtin?.endpointId ?? fromList ?? (asked === AUTO_MODEL_ID ? 'deepseek' : asked);
  });
  const guidance = guidanceFor(code, text, endpointId);
  const openSettings = () =>
    useAppStore.getState().navigate({ page: 'settings', tab: 'models', endpointId, pickModel: guidance?.pickModel });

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
          {guidance.settingsLabel ?? '去设置'}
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
