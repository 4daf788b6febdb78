// What the chat view does with the back end: sending a question and filling
// the answer from the progress events, rating and copying answers.
import * as commands from '../lib/commands';
import { listen } from '../lib/ipc';
import { newMessageId, useAppStore } from '../store';
import { AUTO_MODEL_ID, autoEndpoint, modelIdForEndpoint } from '../utils/models';
import type { ThinkingStep, UiMessage } from '../store';

export const STREAM_EVENT = 'koripan-stream-event';
export const FOLLOWUP_EVENT = 'koripan-followup-click';
export const REQUEST_ERROR_PREFIX = '⚠️ 请求出错：';

interface StreamPayload {
  event_type?: string;
  step?: { step_type?: string; title?: string; content?: string; icon?: string } | null;
  content?: string;
  finished?: boolean;
  /** On "done": the provider's total token count, when it sent one. */
  tokens_used?: number;
}

type Store = typeof useAppStore;

/** Title of a conversation started by a question: at most 20 characters, then "...". */
export function conversationTitle(text: string): string {
  const characters = Array.from(text);
  return characters.length > 20 ? `${characters.slice(0, 20).join('')}...` : text;
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return error === undefined || error === null ? '' : String(error);
}

/**
 * Sends a question. Returns false, doing nothing, when the text is blank or a
 * question is already running; otherwise returns true at once (the answer
 * arrives through the store) and the caller may clear its input box.
 */
export function sendQuestion(rawText: string, store: Store = useAppStore): boolean {
  const text = rawText.trim();
  const state = store.getState();
  if (!text || state.isGenerating) return false;
  // The conversation's earlier messages are still on their way: a question now
  // would be saved over them.
  if (state.loadingTaskId !== null && state.loadingTaskId === state.activeTaskId) return false;

  if (!state.activeTaskId) {
    // Messages shown before any conversation existed (an expert's greeting)
    // move into the new conversation rather than vanish.
    const earlier = state.messages;
    state.createTask(conversationTitle(text));
    for (const message of earlier) store.getState().addMessageToActive(message);
  }
  store.getState().addMessageToActive({ id: newMessageId(), role: 'user', content: text, timestamp: new Date() });
  store.getState().setIsGenerating(true);

  const answerId = newMessageId();
  store.getState().addMessageToActive({
    id: answerId,
    role: 'assistant',
    content: '',
    timestamp: new Date(),
    thinkingSteps: [],
    isThinkingComplete: false,
    model: store.getState().currentModel,
  });
  const history = store
    .getState()
    .messages.filter((message) => message.id !== answerId)
    .map(({ role, content }) => ({ role, content }));

  void runQuestion(store, answerId, history);
  return true;
}

async function runQuestion(store: Store, answerId: string, history: { role: string; content: string }[]) {
  const update = (changes: Partial<UiMessage>) => store.getState().updateMessageInActive(answerId, changes);
  let steps: ThinkingStep[] = [];
  let answered = false;
  let unlisten: (() => void) | null = null;

  try {
    unlisten = await listen<StreamPayload>(STREAM_EVENT, ({ payload }) => {
      if (!payload || typeof payload !== 'object') return;
      const step = payload.step;
      if (step && typeof step === 'object' && step.title) {
        steps = [
          ...steps,
          {
            stepType: step.step_type || payload.event_type || '',
            title: step.title,
            content: step.content ?? '',
            icon: step.icon ?? '',
            durationMs: 0,
          },
        ];
        update({ thinkingSteps: steps, isThinkingComplete: false });
      } else if (payload.event_type === 'content_chunk') {
        answered = true;
        update({ content: payload.content ?? '', isThinkingComplete: true });
      } else if (payload.event_type === 'done') {
        update({
          thinkingSteps: steps,
          isThinkingComplete: true,
          ...(typeof payload.tokens_used === 'number' ? { tokensUsed: payload.tokens_used } : {}),
        });
      }
    });

    const { currentModel, selectedSkill, endpoints, getActiveExpert } = store.getState();
    const expert = getActiveExpert()?.id;
    // "Auto" goes to the first model with a key; with none it stays 'auto' (the offline reply).
    const picked = currentModel === AUTO_MODEL_ID && endpoints ? autoEndpoint(endpoints) : undefined;
    const answer: unknown = await commands.chatStream({
      messages: history,
      model: picked ? modelIdForEndpoint(picked) : currentModel,
      temperature: 0.7,
      max_tokens: 4096,
      use_skill: selectedSkill ?? null,
      stream: false,
      ...(expert ? { expert } : {}),
    });
    // The answer event and the reply travel separately; should the event have
    // been lost, the reply still completes the bubble.
    update({
      isThinkingComplete: true,
      ...(!answered && typeof answer === 'string' ? { content: answer } : {}),
    });
  } catch (error) {
    update({ content: `${REQUEST_ERROR_PREFIX}${errorText(error) || '未知错误'}`, isThinkingComplete: true });
  } finally {
    unlisten?.();
    store.getState().setIsGenerating(false);
  }
}

/** The question an answer responds to: the nearest user message before it. */
export function questionFor(messages: UiMessage[], answerId: string): string {
  const index = messages.findIndex((message) => message.id === answerId);
  for (let i = (index < 0 ? messages.length : index) - 1; i >= 0; i -= 1) {
    if (messages[i].role === 'user') return messages[i].content;
  }
  return '';
}

export type FeedbackReason = 'wrong' | 'harmful' | 'irrelevant';

export async function submitRating(
  message: UiMessage,
  type: 'positive' | 'negative',
  reason: FeedbackReason | null,
  store: Store = useAppStore,
): Promise<void> {
  console.log(`🧠 [Feedback] 点击反馈按钮 type=${type} messageId=${message.id}`);
  const question = questionFor(store.getState().messages, message.id);
  try {
    const id = await commands.submitFeedback({
      messageId: message.id,
      userQuery: question,
      aiResponse: message.content,
      skillUsed: message.skillName ?? null,
      feedbackType: type,
      reason: type === 'positive' ? null : reason,
      comment: null,
    });
    console.log(`🧠 [Feedback] ✅ 已提交 feedbackId=${id}`);
  } catch (error) {
    console.error('🧠 [Feedback] ❌ 提交失败（UI已更新）:', errorText(error));
  }
}

async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Fall through: some webviews refuse the asynchronous clipboard.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

/** Copies an answer and records the copy as implicit approval. */
export async function copyAnswer(message: UiMessage): Promise<void> {
  await writeClipboard(message.content).catch(() => undefined);
  commands.recordImplicitFeedback(message.id, 'copy').catch(() => undefined);
}
