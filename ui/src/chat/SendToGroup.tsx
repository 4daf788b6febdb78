import { useEffect, useState } from 'react';
import * as commands from '../lib/commands';
import type { Group, GroupMessagePart, GroupSendReply } from '../lib/commands';
import { useAppStore } from '../store';

const PLATFORM_LABELS: Record<commands.GroupPlatform, string> = { wecom: '企业微信', feishu: '飞书', dingtalk: '钉钉' };
/** Messages a robot takes in a minute; more wait their turn. */
const MESSAGES_PER_MINUTE = 20;
const TITLE_CHARACTERS = 30;

/** The title the group sees: the question, shortened. */
export function groupMessageTitle(question: string): string {
  const characters = Array.from(question.replace(/\s+/g, ' ').trim());
  if (characters.length === 0) return 'Koripan 膳策 回答';
  return characters.length > TITLE_CHARACTERS
    ? `${characters.slice(0, TITLE_CHARACTERS).join('')}…`
    : characters.join('');
}

type Step =
  | { kind: 'choose' }
  | { kind: 'preview'; group: Group; parts: GroupMessagePart[] }
  | { kind: 'sending'; group: Group; parts: GroupMessagePart[] }
  | { kind: 'done'; reply: GroupSendReply };

const errorText = (error: unknown) => (typeof error === 'string' ? error : String(error));

interface Props {
  question: string;
  answer: string;
  onClose: () => void;
}

/** "发送到群": pick a group, see the messages it will get, send, and read the result in place. */
export function SendToGroupPanel({ question, answer, onClose }: Props) {
  const groups = useAppStore((state) => state.groups);
  const [step, setStep] = useState<Step>({ kind: 'choose' });
  const [error, setError] = useState('');
  const title = groupMessageTitle(question);

  useEffect(() => {
    void useAppStore.getState().refreshGroups();
  }, []);

  const choose = async (group: Group) => {
    setError('');
    try {
      const preview = await commands.previewGroupMessage(group.id, title, answer);
      setStep({ kind: 'preview', group, parts: preview.parts });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const send = async (group: Group, parts: GroupMessagePart[]) => {
    setStep({ kind: 'sending', group, parts });
    try {
      setStep({ kind: 'done', reply: await commands.sendToGroup(group.id, title, answer) });
    } catch (failure) {
      setStep({ kind: 'done', reply: { ok: false, parts: 0, message: errorText(failure) } });
    }
  };

  const goToSettings = () => {
    useAppStore.getState().navigate({ page: 'settings', tab: 'groups' });
    onClose();
  };

  return (
    <section className="remember-editor group-send" aria-label="发送到群">
      {step.kind === 'choose' && groups !== null && groups.length === 0 && (
        <div className="remember-editor__actions">
          <span className="remember-editor__hint">还没有群：先在 设置 → 群通知 里添加群机器人</span>
          <button type="button" className="feedback-button" onClick={goToSettings}>
            去设置
          </button>
          <button type="button" className="feedback-button" onClick={onClose}>
            取消
          </button>
        </div>
      )}
      {step.kind === 'choose' && groups !== null && groups.length > 0 && (
        <div className="remember-editor__actions">
          <span className="remember-editor__hint">发送到哪个群？</span>
          {groups.map((group) => (
            <button
              key={group.id}
              type="button"
              className="feedback-button"
              disabled={group.storage === 'missing'}
              onClick={() => void choose(group)}
            >
              {PLATFORM_LABELS[group.platform]} · {group.name}
            </button>
          ))}
          <button type="button" className="feedback-button" onClick={onClose}>
            取消
          </button>
        </div>
      )}
      {(step.kind === 'preview' || step.kind === 'sending') && (
        <>
          <p className="remember-editor__hint" data-testid="group-send-summary">
            将以 {step.parts.length} 条消息发送到「{step.group.name}」
            {step.parts.length > MESSAGES_PER_MINUTE && '，超过每分钟上限的部分会排队稍后发出'}
          </p>
          <ol className="group-send__parts">
            {step.parts.map((part, index) => (
              <li key={index}>
                <strong>{part.title}</strong>
                <pre className="group-send__text">{part.markdown}</pre>
              </li>
            ))}
          </ol>
          <div className="remember-editor__actions">
            <button
              type="button"
              className="feedback-button"
              disabled={step.kind === 'sending'}
              onClick={() => setStep({ kind: 'choose' })}
            >
              返回
            </button>
            <button
              type="button"
              className="feedback-button remember-editor__save"
              disabled={step.kind === 'sending'}
              onClick={() => void send(step.group, step.parts)}
            >
              {step.kind === 'sending' ? '发送中...' : '发送'}
            </button>
          </div>
        </>
      )}
      {step.kind === 'done' && (
        <div className="remember-editor__actions">
          <span
            className={step.reply.ok ? 'remember-editor__done' : 'remember-editor__error'}
            role="status"
            data-testid="group-send-result"
          >
            {step.reply.ok ? '✓ ' : '✕ '}
            {step.reply.message}
          </span>
          <button type="button" className="feedback-button" onClick={onClose}>
            关闭
          </button>
        </div>
      )}
      {error && (
        <p className="remember-editor__error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
