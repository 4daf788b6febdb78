import { lazy, memo, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { Copy, Pencil, RefreshCw } from 'lucide-react';
import { isExpertGreeting, useAppStore, type UiMessage } from '../store';
import { copyAnswer, regenerateAnswer, resendEditedQuestion, submitRating, type FeedbackReason } from './conversation';
import { suggestFollowUps } from './followUps';
import { isFailedAnswer, REQUEST_ERROR_PREFIX } from '../utils/failedAnswer';
import { MessageAttachments } from './MessageAttachments';
import { Logo } from '../components/Logo';
import { MarkdownAnswer } from '../components/MarkdownAnswer';
import { displaySkill } from '../utils/models';
import { avatarLetter } from '../utils/avatarLetter';
import { onDemandModule } from '../utils/onDemandModule';
import { CollapsedThinkingPanel, LiveThinkingPanel, ReasoningPanel } from './ThinkingPanel';
import { ExportMenu } from '../components/export/lazyExportMenu';

// Shown for few answers: loaded when first needed, so the first screen's script stays small.
const errorView = onDemandModule(() => import('./ErrorAnswer'));

/** Fetches the error view while a question runs, so that a failure shows its guidance at once. */
export function preloadErrorAnswer() {
  void errorView.preload();
}

/** A failed answer: its guidance once the error view is loaded, the bare error until then. */
function FailedAnswer({
  text,
  code,
  model,
  onRetry,
}: {
  text: string;
  code?: string;
  model?: string | null;
  onRetry?: () => void;
}) {
  const loaded = errorView.useModule();
  if (!loaded) {
    return (
      <div className="answer answer-error" data-testid="answer">
        <p>⚠️ {text}</p>
      </div>
    );
  }
  return <loaded.ErrorAnswer text={text} code={code} model={model} onRetry={onRetry} />;
}

const RememberEditor = lazy(() => import('./RememberEditor').then((module) => ({ default: module.RememberEditor })));
const SendToGroupPanel = lazy(() => import('./SendToGroup').then((module) => ({ default: module.SendToGroupPanel })));

const REASONS: { reason: FeedbackReason; label: string }[] = [
  { reason: 'wrong', label: '内容错误' },
  { reason: 'harmful', label: '违规/有害' },
  { reason: 'irrelevant', label: '答非所问' },
];

// What the back end keeps of the owner's words with a 👎.
const MAX_COMMENT_CHARACTERS = 500;

// One formatter for every message: making one is far slower than using it.
const timeFormat = new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false });
const timeOf = (date: Date) => timeFormat.format(new Date(date));

/** A message's checkbox while the owner picks messages to export. */
interface Selection {
  /** Shows the checkbox: the conversation is in picking mode and this message can be exported. */
  selectable?: boolean;
  selected?: boolean;
  onToggleSelected?: (id: string) => void;
}

function SelectBox({
  id,
  label,
  selected,
  onToggle,
}: {
  id: string;
  label: string;
  selected: boolean;
  onToggle?: (id: string) => void;
}) {
  return (
    <input
      type="checkbox"
      className="message-select"
      aria-label={label}
      checked={selected}
      onChange={() => onToggle?.(id)}
    />
  );
}

interface UserProps extends Selection {
  message: UiMessage;
  /** The last question of the conversation, while nothing runs: it may be edited and sent again. */
  editable?: boolean;
}

export const UserBubble = memo(function UserBubble({
  message,
  editable = false,
  selectable = false,
  selected = false,
  onToggleSelected,
}: UserProps) {
  // The owner's avatar: the letter of their name, not of what they wrote.
  const initial = avatarLetter(useAppStore((s) => s.userName));
  const [draft, setDraft] = useState<string | null>(null);
  const editing = editable && draft !== null;
  return (
    <div className="message message-user" data-testid="message-user">
      {selectable && <SelectBox id={message.id} label="选择这条问题" selected={selected} onToggle={onToggleSelected} />}
      <div className="message-user-body">
        {editing ? (
          <div className="bubble bubble-user bubble-editing">
            <textarea
              className="edit-input"
              aria-label="编辑问题"
              value={draft}
              autoFocus
              onChange={(event) => setDraft(event.target.value)}
            />
            <div className="edit-confirm" data-testid="edit-confirm">
              重新发送后，这条问题之后的回答将被新的回答替换。
            </div>
            <div className="edit-actions">
              <button type="button" className="feedback-button" onClick={() => setDraft(null)}>
                取消
              </button>
              <button
                type="button"
                className="feedback-button edit-send"
                disabled={draft.trim() === ''}
                onClick={() => {
                  if (resendEditedQuestion(message.id, draft)) setDraft(null);
                }}
              >
                发送
              </button>
            </div>
          </div>
        ) : (
          <div className="bubble bubble-user">{message.content}</div>
        )}
        {message.attachments && message.attachments.length > 0 && <MessageAttachments files={message.attachments} />}
        {editable && !editing && (
          <button type="button" className="message-action" onClick={() => setDraft(message.content)} title="编辑">
            <Pencil size={12} /> 编辑
          </button>
        )}
      </div>
      <span className="avatar avatar-user" aria-hidden="true">
        {initial}
      </span>
    </div>
  );
});

interface AssistantProps extends Selection {
  message: UiMessage;
  /** The question this answer responds to, for the follow-up suggestions. */
  question: string;
  /** The last answer of the conversation, while nothing runs: it may be asked again. */
  regenerable?: boolean;
}

export const AssistantBubble = memo(function AssistantBubble({
  message,
  question,
  regenerable = false,
  selectable = false,
  selected = false,
  onToggleSelected,
}: AssistantProps) {
  const steps = message.thinkingSteps ?? [];
  const live = steps.length > 0 && !message.isThinkingComplete;
  const failed = isFailedAnswer(message);
  const streaming = message.isStreaming === true;
  const finished = message.content !== '' && !live && !streaming && !failed;

  const [choice, setChoice] = useState<'positive' | 'negative' | null>(message.rating ?? null);
  // The 👍 / 👎 buttons again, over a rating already given: the next click replaces it.
  const [changing, setChanging] = useState(false);
  const [reasonsOpen, setReasonsOpen] = useState(false);
  const [comment, setComment] = useState('');
  const [copied, setCopied] = useState(false);
  const [remembering, setRemembering] = useState(false);
  const [sendingToGroup, setSendingToGroup] = useState(false);
  const copiedTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(copiedTimer.current), []);

  // Worked out once, when the answer has arrived; a rating does not change them.
  const followUps = useMemo(
    () => (finished && !message.stopped && !message.cut ? suggestFollowUps(question, message.content) : []),
    [finished, message.stopped, message.cut, message.content, question],
  );
  const reasoning = message.reasoning ?? '';

  const rate = (type: 'positive' | 'negative', reason: FeedbackReason | null) => {
    setChoice(type);
    setChanging(false);
    setReasonsOpen(false);
    // Kept with the conversation, so the rating is still shown after a restart.
    useAppStore.getState().updateMessageInActive(message.id, { rating: type });
    void submitRating(message, type, reason, comment);
    setComment('');
  };
  const choosing = (choice === null || changing) && !reasonsOpen;

  const copy = () => {
    setCopied(true);
    window.clearTimeout(copiedTimer.current);
    copiedTimer.current = window.setTimeout(() => setCopied(false), 1500);
    void copyAnswer(message);
  };

  return (
    <div className="message message-assistant" data-testid="message-assistant" data-message-id={message.id}>
      {selectable && <SelectBox id={message.id} label="选择这条回答" selected={selected} onToggle={onToggleSelected} />}
      <span className="avatar avatar-assistant" aria-hidden="true">
        <Logo size={34} />
      </span>
      <div className="message-body">
        <div className="bubble bubble-assistant">
          {live && <LiveThinkingPanel steps={steps} />}
          {steps.length > 0 && !live && <CollapsedThinkingPanel steps={steps} />}
          {message.skillName && <span className="skill-chip">✨ {displaySkill(message.skillName)}</span>}
          {reasoning !== '' && !failed && (
            <ReasoningPanel text={reasoning} live={streaming && message.content === ''} />
          )}
          {failed ? (
            <FailedAnswer
              text={message.content.slice(REQUEST_ERROR_PREFIX.length)}
              code={message.errorCode}
              model={message.model}
              onRetry={regenerable ? () => regenerateAnswer(message.id) : undefined}
            />
          ) : message.content ? (
            <MarkdownAnswer className="answer" content={message.content} />
          ) : (
            !live &&
            !message.stopped &&
            reasoning === '' && (
              <div className="answer-placeholder" aria-label="正在准备回答" data-testid="answer-placeholder">
                <span />
                <span />
                <span />
              </div>
            )
          )}
          {message.stopped && (
            <div className="answer-stopped" data-testid="answer-stopped">
              （已停止）
            </div>
          )}
          {message.cut && !failed && (
            <div className="answer-stopped answer-cut" data-testid="answer-cut" role="note">
              ⚠️ {message.cut}
            </div>
          )}
          <div className="bubble-footer">
            <span className="bubble-time">{timeOf(message.timestamp)}</span>
            {message.tokensUsed !== undefined && <span className="bubble-tokens">{message.tokensUsed} tokens</span>}
            {regenerable && finished && (
              <button
                type="button"
                className="feedback-button"
                title="重新生成"
                onClick={() => regenerateAnswer(message.id)}
              >
                <RefreshCw size={12} /> 重新生成
              </button>
            )}
            {finished && !isExpertGreeting(message.id) && (
              <div className="feedback" data-testid="feedback">
                {choice === 'positive' && !choosing && !reasonsOpen && (
                  <span className="feedback-label">✅ 有帮助</span>
                )}
                {choice === 'negative' && !choosing && !reasonsOpen && (
                  <span className="feedback-label">📝 已记录</span>
                )}
                {choice !== null && !choosing && !reasonsOpen && (
                  <button type="button" className="feedback-button" title="修改评价" onClick={() => setChanging(true)}>
                    修改评价
                  </button>
                )}
                {choosing && (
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
                      onClick={() => {
                        setChanging(false);
                        setReasonsOpen(true);
                      }}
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
                    {changing && (
                      <button
                        type="button"
                        className="feedback-button feedback-cancel"
                        onClick={() => setChanging(false)}
                      >
                        不改了
                      </button>
                    )}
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
                {!reasonsOpen && (
                  <button
                    type="button"
                    className="feedback-button"
                    title="把这条回答发到工作群"
                    onClick={() => setSendingToGroup(true)}
                  >
                    📤 发送到群
                  </button>
                )}
                {reasonsOpen && (
                  <>
                    <input
                      className="feedback-comment"
                      value={comment}
                      maxLength={MAX_COMMENT_CHARACTERS}
                      placeholder="哪里不对？（选填）例如：税率说错了"
                      aria-label="哪里不对（选填）"
                      onChange={(event) => setComment(event.target.value)}
                    />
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
                    {comment.trim() !== '' && (
                      <button
                        type="button"
                        className="feedback-button feedback-reason"
                        onClick={() => rate('negative', null)}
                      >
                        只提交说明
                      </button>
                    )}
                    <button
                      type="button"
                      className="feedback-button feedback-cancel"
                      onClick={() => {
                        setReasonsOpen(false);
                        setChanging(choice !== null);
                        setComment('');
                      }}
                    >
                      取消
                    </button>
                  </>
                )}
              </div>
            )}
            {finished && (
              <Suspense fallback={null}>
                <ExportMenu label="更多操作" source={{ question, answer: message.content }} up />
              </Suspense>
            )}
          </div>
        </div>
        {remembering && (
          <Suspense fallback={null}>
            <RememberEditor question={question} answer={message.content} onClose={() => setRemembering(false)} />
          </Suspense>
        )}
        {sendingToGroup && (
          <Suspense fallback={null}>
            <SendToGroupPanel question={question} answer={message.content} onClose={() => setSendingToGroup(false)} />
          </Suspense>
        )}
        {followUps.length > 0 && (
          <div className="follow-ups" data-testid="follow-ups">
            {followUps.map((text) => (
              <button
                key={text}
                type="button"
                className="follow-up"
                onClick={() => useAppStore.getState().navigate({ page: 'chat', question: text })}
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
