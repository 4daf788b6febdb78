import {
  lazy,
  Suspense,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { ListChecks } from 'lucide-react';
import { expertGreetingId, useAppStore } from '../store';
import type { UiMessage } from '../store';
import { ChatComposer } from './ChatComposer';
import { ClearConversationButton } from './ClearConversationButton';
import { ExportMenu } from '../components/export/lazyExportMenu';
import { isExportable } from '../components/export/exportDocument';
import { sendQuestion, stopAnswer } from './conversation';
import { EarlierMessages } from './EarlierMessages';
import { Logo } from '../components/Logo';
import { ANNOUNCED_SKILL_COUNT } from '../utils/product';
import { UndoNotice } from '../components/UndoNotice';
import { AssistantBubble, preloadErrorAnswer, UserBubble } from './MessageBubble';
import { chosenEndpoint, endpointLabel, hasKey, modelIdForEndpoint } from '../utils/models';
import type { Attachment, Endpoint } from '../lib/commands';
import { useAttachmentDraft } from './useAttachmentDraft';
import { relativeDate } from '../utils/relativeDate';
import { profileLine } from '../utils/storeProfile';
import { StoreProfileOffer } from './StoreProfileOffer';
import { useMessageWindow } from './useMessageWindow';
import './chat.css';

// Seen on a first start or on request only: loaded when first needed, so the first screen's script stays small.
const CustomModelDialog = lazy(() =>
  import('./CustomModelDialog').then((module) => ({ default: module.CustomModelDialog })),
);
const WelcomeCard = lazy(() => import('./WelcomeCard').then((module) => ({ default: module.WelcomeCard })));
const MessageSelectionBar = lazy(() =>
  import('./MessageSelectionBar').then((module) => ({ default: module.MessageSelectionBar })),
);

export const QUICK_PROMPTS = [
  '📍 帮我评估这个选址',
  '💰 菜单怎么定价合理？',
  '📊 我的门店健康度如何？',
  '🚨 遇到差评怎么处理？',
  '👥 怎么降低员工流失率？',
  '🔥 抖音上怎么推广餐厅？',
];

/** Whether a message can be picked for an export: it holds a question or a whole answer. */
const pickable = (message: UiMessage) => message.isStreaming !== true && isExportable(message);

/** Questions that each answer responds to, by answer id. */
function questionsByAnswer(messages: UiMessage[]): Map<string, string> {
  const map = new Map<string, string>();
  let question = '';
  for (const message of messages) {
    if (message.role === 'user') question = message.content;
    else map.set(message.id, question);
  }
  return map;
}

export function ChatView() {
  // A switch to a long conversation renders in the background, in slices that
  // leave the page responsive, while the previous one stays on screen.
  const messages = useDeferredValue(useAppStore((s) => s.messages));
  const shownConversationId = useDeferredValue(useAppStore((s) => s.activeConversationId));
  const activeConversation = useAppStore((s) =>
    s.conversations.find((conversation) => conversation.id === s.activeConversationId),
  );
  const expert = activeConversation?.expert;
  const isGenerating = useAppStore((s) => s.isGenerating);

  const [input, setInput] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const endpoints = useAppStore((s) => s.endpoints);
  const storeProfile = useAppStore((s) => s.storeProfile);
  const [welcomeClosed, setWelcomeClosed] = useState(false);
  // A question held back because its model has no key.
  const [held, setHeld] = useState<{ text: string; endpointId: string | null; label: string } | null>(null);
  // A question with a picture held back because its model cannot see; the first model that can is offered.
  const [blind, setBlind] = useState<{ text: string; label: string; seeing: Endpoint | null } | null>(null);
  const draft = useAttachmentDraft();
  const scrollRef = useRef<HTMLDivElement>(null);
  // Whether the owner keeps the view at the end; scrolling up lets them read in peace.
  const following = useRef(true);
  const programmaticScroll = useRef(false);
  const promptTimer = useRef<number | undefined>(undefined);

  const { start, showEarlier, collapse } = useMessageWindow(messages.length, shownConversationId, scrollRef);

  // Messages picked for an export, in the conversation they were picked in:
  // another conversation on screen ends the picking.
  const [picking, setPicking] = useState<{ conversationId: string | null; ids: ReadonlySet<string> } | null>(null);
  if (picking !== null && picking.conversationId !== shownConversationId) setPicking(null);
  const picked = picking?.conversationId === shownConversationId ? picking.ids : null;
  const stopPicking = useCallback(() => setPicking(null), []);
  const togglePicked = useCallback(
    (id: string) =>
      setPicking((current) => {
        if (!current) return current;
        const ids = new Set(current.ids);
        if (!ids.delete(id)) ids.add(id);
        return { ...current, ids };
      }),
    [],
  );

  const closeDialog = useCallback(() => setDialogOpen(false), []);
  // Says so before sending when the chosen model has no key (the answer would be the offline sample).
  const trySend = useCallback(
    (text: string, files: Attachment[] = []): boolean => {
      const { currentModel, endpoints: known, isGenerating } = useAppStore.getState();
      if (known && (text.trim() !== '' || files.length > 0) && !isGenerating) {
        const endpoint = chosenEndpoint(currentModel, known);
        if (!hasKey(endpoint)) {
          setHeld({ text, endpointId: endpoint?.id ?? null, label: endpoint ? endpointLabel(endpoint) : '自动模式' });
          return false;
        }
        if (endpoint && !endpoint.vision && files.some((file) => file.kind === 'image')) {
          const seeing = known.find((candidate) => candidate.vision && hasKey(candidate)) ?? null;
          setBlind({ text, label: endpointLabel(endpoint), seeing });
          return false;
        }
      }
      setHeld(null);
      setBlind(null);
      if (!sendQuestion(text, useAppStore, files)) return false;
      preloadErrorAnswer();
      // A new question brings the view back to the newest messages.
      collapse();
      return true;
    },
    [collapse],
  );
  const sendFromInput = useCallback(
    (text: string) => {
      if (draft.uploading) return;
      if (trySend(text, draft.ready)) {
        setInput('');
        draft.clear();
      }
    },
    [trySend, draft],
  );

  // What another screen (or a follow-up under an answer) asks of the chat, taken once:
  // an expert's greeting opens the conversation, a tool's result lands in the
  // input box, a follow-up question is sent.
  const intent = useAppStore((s) => (s.intent?.page === 'chat' ? s.intent : null));
  useEffect(() => {
    if (intent === null) return;
    const taken = useAppStore.getState().takeIntent('chat');
    if (taken === null) return;
    if ('greeting' in taken) {
      useAppStore.getState().addMessageToActive({
        id: expertGreetingId(),
        role: 'assistant',
        content: taken.greeting,
        timestamp: new Date(),
        thinkingSteps: [],
        isThinkingComplete: true,
      });
    } else if ('input' in taken) {
      setInput(taken.input);
    } else {
      trySend(taken.question);
    }
  }, [intent, trySend]);

  useEffect(() => () => window.clearTimeout(promptTimer.current), []);

  // Escape ends the picking of messages, else stops the running question.
  const isPicking = picked !== null;
  useEffect(() => {
    if (!isGenerating && !isPicking) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (isPicking) stopPicking();
      else stopAnswer();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isGenerating, isPicking, stopPicking]);

  // Follows the end of the conversation while the owner has not scrolled up,
  // but never past the start of the newest answer, so that a long answer
  // always opens at its beginning. The jump is immediate: a smooth scroll
  // would have the browser render every message on the way.
  const scrolledConversation = useRef(shownConversationId);
  useLayoutEffect(() => {
    const view = scrollRef.current;
    if (scrolledConversation.current !== shownConversationId) following.current = true;
    scrolledConversation.current = shownConversationId;
    if (!view || !following.current) return;
    const answers = view.querySelectorAll<HTMLElement>('[data-testid=message-assistant]');
    const newest = answers[answers.length - 1];
    const end = view.scrollHeight - view.clientHeight;
    const answerStart = newest ? newest.offsetTop - view.offsetTop - 12 : end;
    const target = Math.max(0, Math.min(end, answerStart));
    if (Math.abs(view.scrollTop - target) > 1) {
      programmaticScroll.current = true;
      view.scrollTop = target;
    }
  }, [messages, shownConversationId]);
  const onScroll = () => {
    const view = scrollRef.current;
    if (!view) return;
    if (programmaticScroll.current) {
      programmaticScroll.current = false;
      return;
    }
    following.current = view.scrollHeight - view.clientHeight - view.scrollTop < 48;
  };
  // A new question starts following again.
  useEffect(() => {
    if (isGenerating) following.current = true;
  }, [isGenerating]);

  const questions = useMemo(() => questionsByAnswer(messages), [messages]);
  const needsWelcome = endpoints !== null && endpoints.length > 0 && endpoints.every((endpoint) => !hasKey(endpoint));
  // Once shown, the card stays with its connection result until it is closed
  // or the first question is asked, although a key now exists.
  const [welcomeShown, setWelcomeShown] = useState(false);
  if (needsWelcome && !welcomeShown) setWelcomeShown(true);
  const showWelcome = !welcomeClosed && (needsWelcome || (welcomeShown && messages.length === 0));
  const lastQuestionIndex = useMemo(() => messages.map((message) => message.role).lastIndexOf('user'), [messages]);

  return (
    <div className="chat" data-testid="chat-view">
      {activeConversation && (
        <header className="chat-header">
          {expert ? (
            <span className="chat-header-expert-avatar" aria-hidden="true" style={{ background: expert.color }}>
              {expert.avatar}
            </span>
          ) : (
            <Logo size={28} />
          )}
          <div className="chat-header-text">
            <h1 className="chat-header-title" title={activeConversation.title}>
              {activeConversation.title}
            </h1>
            {expert && (
              <span className="chat-header-expert" data-testid="chat-expert">
                {expert.name}
              </span>
            )}
            <span className="chat-header-age">{relativeDate(activeConversation.createdAt)}</span>
            {storeProfile !== undefined && (
              <button
                type="button"
                className="chat-header-store"
                data-testid="chat-store"
                title="我的门店：每个问题都会带上这些信息"
                onClick={() => useAppStore.getState().navigate({ page: 'settings', tab: 'store' })}
              >
                门店：{storeProfile ? profileLine(storeProfile) : '未填写'}
              </button>
            )}
          </div>
          <Suspense fallback={null}>
            <ExportMenu
              label="对话操作"
              source="conversation"
              more={(close) => (
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    close();
                    setPicking({ conversationId: shownConversationId, ids: new Set() });
                  }}
                >
                  <ListChecks size={14} aria-hidden="true" />
                  选择消息
                </button>
              )}
            />
          </Suspense>
          <ClearConversationButton />
        </header>
      )}

      <div className="chat-scroll" ref={scrollRef} onScroll={onScroll} data-testid="chat-scroll">
        <div className="chat-column">
          {showWelcome && (
            <Suspense fallback={null}>
              <WelcomeCard onClose={() => setWelcomeClosed(true)} />
            </Suspense>
          )}
          {messages.length === 0 && !showWelcome && <StoreProfileOffer />}
          {messages.length === 0 ? (
            <div className="chat-welcome">
              <Logo size={64} />
              <h2 className="chat-welcome-title">Koripan 膳策</h2>
              <p className="chat-welcome-line">你的私人餐饮智囊团</p>
              <p className="chat-welcome-line">
                内置<b>{ANNOUNCED_SKILL_COUNT}</b>个专业 Skill，覆盖选址、成本、菜单、营销全链路
              </p>
              <p className="chat-welcome-line chat-welcome-muted">每一步思考过程都对你可见 ✨</p>
              <div className="quick-prompts">
                {QUICK_PROMPTS.map((prompt) => (
                  <button
                    key={prompt}
                    type="button"
                    className="quick-prompt"
                    onClick={() => {
                      setInput(prompt);
                      window.clearTimeout(promptTimer.current);
                      promptTimer.current = window.setTimeout(() => sendFromInput(prompt), 50);
                    }}
                  >
                    {prompt}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <div className="messages">
              {start > 0 && <EarlierMessages count={start} onShow={showEarlier} scrollRef={scrollRef} />}
              {messages.slice(start).map((message, shownIndex) => {
                const index = start + shownIndex;
                // Only the last question and the last answer offer editing and asking again.
                const last = !isGenerating && index === messages.length - 1;
                return message.role === 'user' ? (
                  <UserBubble
                    key={message.id}
                    message={message}
                    editable={!isGenerating && index === lastQuestionIndex}
                    selectable={picked !== null && pickable(message)}
                    selected={picked?.has(message.id) ?? false}
                    onToggleSelected={togglePicked}
                  />
                ) : (
                  <AssistantBubble
                    key={message.id}
                    message={message}
                    question={questions.get(message.id) ?? ''}
                    regenerable={last && index > 0}
                    selectable={picked !== null && pickable(message)}
                    selected={picked?.has(message.id) ?? false}
                    onToggleSelected={togglePicked}
                  />
                );
              })}
            </div>
          )}
        </div>
      </div>

      {held && (
        <div className="key-notice" role="alert" data-testid="key-notice">
          <p>「{held.label}」还没有配置 API Key，现在发送只会得到离线示例回答。</p>
          <div className="key-notice-actions">
            <button
              type="button"
              className="primary"
              onClick={() => {
                useAppStore
                  .getState()
                  .navigate({ page: 'settings', tab: 'models', endpointId: held.endpointId ?? 'deepseek' });
                setHeld(null);
              }}
            >
              去设置
            </button>
            <button
              type="button"
              onClick={() => {
                if (sendQuestion(held.text, useAppStore, draft.ready)) {
                  setInput('');
                  draft.clear();
                }
                setHeld(null);
              }}
            >
              仍然发送
            </button>
          </div>
        </div>
      )}
      {blind && (
        <div className="key-notice" role="alert" data-testid="vision-notice">
          <p>
            当前模型不能识别图片：「{blind.label}」看不到图片。
            {blind.seeing ? `可以换用「${endpointLabel(blind.seeing)}」发送。` : '请在设置里配置一个支持图片的模型。'}
          </p>
          <div className="key-notice-actions">
            {blind.seeing ? (
              <button
                type="button"
                className="primary"
                data-testid="switch-to-vision"
                onClick={() => {
                  useAppStore.getState().setCurrentModel(modelIdForEndpoint(blind.seeing!));
                  setBlind(null);
                  sendFromInput(blind.text);
                }}
              >
                换用「{endpointLabel(blind.seeing)}」并发送
              </button>
            ) : (
              <button
                type="button"
                className="primary"
                onClick={() => {
                  useAppStore.getState().navigate('settings');
                  setBlind(null);
                }}
              >
                去设置
              </button>
            )}
            <button type="button" onClick={() => setBlind(null)}>
              取消
            </button>
          </div>
        </div>
      )}
      {picked !== null && (
        <Suspense fallback={null}>
          <MessageSelectionBar
            title={activeConversation?.title ?? '膳策对话'}
            picked={messages.filter((message) => picked.has(message.id) && pickable(message))}
            onCancel={stopPicking}
          />
        </Suspense>
      )}
      <UndoNotice kind="clear" className="chat-undo" />
      <ChatComposer
        value={input}
        onChange={setInput}
        onSend={() => sendFromInput(input)}
        onStop={stopAnswer}
        onAddCustomModel={() => setDialogOpen(true)}
        files={draft.files}
        fileNotice={draft.notice}
        onAddFiles={draft.add}
        onRemoveFile={draft.remove}
      />
      {dialogOpen && (
        <Suspense fallback={null}>
          <CustomModelDialog onClose={closeDialog} />
        </Suspense>
      )}
    </div>
  );
}
