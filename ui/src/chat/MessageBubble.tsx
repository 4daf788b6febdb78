import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { Copy } from 'lucide-react';
import { isExpertGreeting, useAppStore, type UiMessage } from '../store';
import { ErrorAnswer } from './ErrorAnswer';
import { copyAnswer, FOLLOWUP_EVENT, REQUEST_ERROR_PREFIX, submitRating, type FeedbackReason } from './conversation';
import { suggestFollowUps } from './followUps';
import { Logo } from '../components/Logo';
import { MarkdownAnswer } from './MarkdownAnswer';
import { displaySkill } from '../utils/models';
import { RememberEditor } from './RememberEditor';
import { CollapsedThinkingPanel, LiveThinkingPanel } from './ThinkingPanel';

const REASONS: { reason: FeedbackReason; label: string }[] = [
  { reason: 'wrong', label: '内容错误' },
  { reason: 'harmful', label: '违规/有害' },
  { reason: 'irrelevant', label: '答非所问' },
];

const timeOf = (date: Date) =>
  new Date(date).toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false });

export const UserBubble = memo(function UserBubble({ message }: { message: UiMessage }) {
  const initial = Array.from(message.content)[0] ?? '?';
  return (
    <div className="message message-user" data-testid="message-user">
      <div className="bubble bubble-user">{message.content}</div>
      <span className="avatar avatar-user" aria-hidden="true">
        {initial}
      </span>
    </div>
  );
});

interface AssistantProps {
  message: UiMessage;
  /** The question this answer responds to, for the follow-up suggestions. */
  question: string;
}

export const AssistantBubble = memo(function AssistantBubble({ message, question }: AssistantProps) {
  const steps = message.thinkingSteps ?? [];
  const live = steps.length > 0 && !message.isThinkingComplete;
  const finished = message.content !== '' && !live;

  const [choice, setChoice] = useState<'positive' | 'negative' | null>(message.rating ?? null);
  const [reasonsOpen, setReasonsOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [remembering, setRemembering] = useState(false);
  const copiedTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(copiedTimer.current), []);

  // Worked out once, when the answer has arrived; a rating does not change them.
  const followUps = useMemo(
    () => (finished ? suggestFollowUps(question, message.content) : []),
    [finished, message.content, question],
  );

  const rate = (type: 'positive' | 'negative', reason: FeedbackReason | null) => {
    setChoice(type);
    setReasonsOpen(false);
    // Kept with the conversation, so the rating is still shown after a restart.
    useAppStore.getState().updateMessageInActive(message.id, { rating: type });
    void submitRating(message, type, reason);
  };

  const copy = () => {
    setCopied(true);
    window.clearTimeout(copiedTimer.current);
    copiedTimer.current = window.setTimeout(() => setCopied(false), 1500);
    void copyAnswer(message);
  };

  return (
    <div className="message message-assistant" data-testid="message-assistant" data-message-id={message.id}>
      <span className="avatar avatar-assistant" aria-hidden="true">
        <Logo size={34} />
      </span>
      <div className="message-body">
        <div className="bubble bubble-assistant">
          {live && <LiveThinkingPanel steps={steps} />}
          {steps.length > 0 && !live && <CollapsedThinkingPanel steps={steps} />}
          {message.skillName && <span className="skill-chip">✨ {displaySkill(message.skillName)}</span>}
          {message.content.startsWith(REQUEST_ERROR_PREFIX) ? (
            <ErrorAnswer text={message.content.slice(REQUEST_ERROR_PREFIX.length)} />
          ) : message.content ? (
            <MarkdownAnswer className="answer" content={message.content} />
          ) : (
            !live && (
              <div className="answer-placeholder" aria-label="正在准备回答" data-testid="answer-placeholder">
                <span />
                <span />
                <span />
              </div>
            )
          )}
          <div className="bubble-footer">
            <span className="bubble-time">{timeOf(message.timestamp)}</span>
            {message.tokensUsed !== undefined && <span className="bubble-tokens">{message.tokensUsed} tokens</span>}
            {finished && !isExpertGreeting(message.id) && (
              <div className="feedback" data-testid="feedback">
                {choice === 'positive' && <span className="feedback-label">✅ 有帮助</span>}
                {choice === 'negative' && <span className="feedback-label">📝 已记录</span>}
                {choice === null && !reasonsOpen && (
                  <>
                    <button
                      type="button"
                      className="feedback-button"
                      title="这个回答有帮助"
                      onClick={() => rate('positive', null)}
                    >
                      👍 有帮助
                    </button>
                    <button
                      type="button"
                      className="feedback-button"
                      title="需要改进"
                      onClick={() => setReasonsOpen(true)}
                    >
                      👎 需改进
                    </button>
                    <button
                      type="button"
                      className="feedback-button feedback-copy"
                      title="复制"
                      aria-label="复制"
                      onClick={copy}
                    >
                      {copied ? '✅' : <Copy size={14} />}
                    </button>
                  </>
                )}
                {!reasonsOpen && (
                  <button
                    type="button"
                    className="feedback-button"
                    title="把这条问答存为记忆"
                    onClick={() => setRemembering(true)}
                  >
                    🧠 记住这条
                  </button>
                )}
                {choice === null && reasonsOpen && (
                  <>
                    {REASONS.map(({ reason, label }) => (
                      <button
                        key={reason}
                        type="button"
                        className="feedback-button feedback-reason"
                        onClick={() => rate('negative', reason)}
                      >
                        {label}
                      </button>
                    ))}
                    <button
                      type="button"
                      className="feedback-button feedback-cancel"
                      onClick={() => setReasonsOpen(false)}
                    >
                      取消
                    </button>
                  </>
                )}
              </div>
            )}
          </div>
        </div>
        {remembering && (
          <RememberEditor question={question} answer={message.content} onClose={() => setRemembering(false)} />
        )}
        {followUps.length > 0 && (
          <div className="follow-ups" data-testid="follow-ups">
            {followUps.map((text) => (
              <button
                key={text}
                type="button"
                className="follow-up"
                onClick={() => window.dispatchEvent(new CustomEvent(FOLLOWUP_EVENT, { detail: text }))}
              >
                <span className="follow-up-badge">Q</span>
                {text}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
});
