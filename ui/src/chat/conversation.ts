// What the chat view does with the back end: sending a question and filling
// the answer from the progress events as it streams in, stopping, asking
// again, rating and copying answers.
import {
  cancelChat,
  chatStream,
  onStreamEvent,
  recordImplicitFeedback,
  replayChatEvents,
  submitFeedback,
  type Attachment,
  type ChatMessagePayload,
} from '../lib/commands';
import { errorCode, errorText } from '../lib/errors';
import { newMessageId, useAppStore } from '../store';
import { AUTO_MODEL_ID, autoEndpoint, modelIdForEndpoint } from '../utils/models';
import { REQUEST_ERROR_PREFIX } from '../utils/failedAnswer';
import type { UiMessage } from '../store';
import { AnswerStream, type Accepted } from './answerStream';
import { answerAsShownText } from './copyText';

type Store = typeof useAppStore;

/** Title of a conversation started by a question: at most 20 characters, then "...". */
export function conversationTitle(text: string): string {
  const characters = Array.from(text);
  return characters.length > 20 ? `${characters.slice(0, 20).join('')}...` : text;
}

/**
 * The conversation as the provider sees it. Error lines and offline demo
 * replies are the program's own words, not the model's, and an answer's
 * reasoning is never sent back.
 */
export function providerHistory(messages: UiMessage[]): ChatMessagePayload[] {
  return messages
    .filter((message) => !message.isError && !message.isOffline)
    .map(({ role, content, attachments }) =>
      attachments?.length ? { role, content, attachments: attachments.map((file) => file.id) } : { role, content },
    );
}

/** What a question with files but no words asks. */
export const ATTACHMENTS_ONLY_QUESTION = '请看附件';

/** The question now running: its request id, so it can be stopped. */
let running: { requestId: string; answerId: string } | null = null;

export function runningAnswerId(): string | null {
  return running?.answerId ?? null;
}

function newRequestId(): string {
  return `req_${Date.now().toString(36)}_${newMessageId()}`;
}

function appendAnswer(store: Store): string {
  const answerId = newMessageId();
  store.getState().addMessageToActive({
    id: answerId,
    role: 'assistant',
    content: '',
    timestamp: new Date(),
    thinkingSteps: [],
    isThinkingComplete: false,
    isStreaming: true,
    model: store.getState().currentModel,
  });
  return answerId;
}

/**
 * Sends a question. Returns false, doing nothing, when the text is blank or a
 * question is already running; otherwise returns true at once (the answer
 * arrives through the store) and the caller may clear its input box.
 */
export function sendQuestion(rawText: string, store: Store = useAppStore, attachments: Attachment[] = []): boolean {
  const text = rawText.trim() || (attachments.length > 0 ? ATTACHMENTS_ONLY_QUESTION : '');
  const state = store.getState();
  if (!text || state.isGenerating) return false;
  // The conversation's earlier messages are still on their way: a question now
  // would be saved over them.
  if (state.loadingConversationId !== null && state.loadingConversationId === state.activeConversationId) return false;

  if (!state.activeConversationId) {
    // Messages shown before any conversation existed (an expert's greeting)
    // move into the new conversation rather than vanish.
    const earlier = state.messages;
    state.createConversation(conversationTitle(text));
    for (const message of earlier) store.getState().addMessageToActive(message);
  }
  store.getState().addMessageToActive({
    id: newMessageId(),
    role: 'user',
    content: text,
    timestamp: new Date(),
    ...(attachments.length > 0 ? { attachments } : {}),
  });
  store.getState().setIsGenerating(true);
  const history = providerHistory(store.getState().messages);
  void runQuestion(store, appendAnswer(store), history);
  return true;
}

/**
 * Asks the question of the last answer again with the same history, replacing
 * that answer (also the "重试" of an error). False when it is not the last
 * message or a question is running.
 */
export function regenerateAnswer(answerId: string, store: Store = useAppStore): boolean {
  const { messages, isGenerating } = store.getState();
  const last = messages[messages.length - 1];
  if (isGenerating || !last || last.id !== answerId || last.role !== 'assistant') return false;
  store.getState().removeMessagesFrom(answerId);
  store.getState().setIsGenerating(true);
  const history = providerHistory(store.getState().messages);
  void runQuestion(store, appendAnswer(store), history);
  return true;
}

/** Replaces a question and everything after it with the edited text, and sends it. */
export function resendEditedQuestion(questionId: string, text: string, store: Store = useAppStore): boolean {
  const { messages, isGenerating } = store.getState();
  const question = messages.find((message) => message.id === questionId);
  if (isGenerating || !text.trim() || !question) return false;
  store.getState().removeMessagesFrom(questionId);
  // The edited question keeps the files it carried.
  return sendQuestion(text, store, question.attachments ?? []);
}

/** Stops the running question; its text so far stays. */
export function stopAnswer(): void {
  if (!running) return;
  cancelChat(running.requestId).catch((error) => console.error('[Chat] 停止失败:', errorText(error)));
}

// Updates of the growing answer are merged and written once per frame, so the
// Markdown of the answer is rendered at most once per frame.
const nextFrame = (callback: () => void): (() => void) => {
  if (typeof window.requestAnimationFrame === 'function') {
    const id = window.requestAnimationFrame(callback);
    return () => window.cancelAnimationFrame(id);
  }
  const id = window.setTimeout(callback, 16);
  return () => window.clearTimeout(id);
};

async function runQuestion(store: Store, answerId: string, history: ChatMessagePayload[]) {
  const requestId = newRequestId();
  running = { requestId, answerId };
  const update = (changes: Partial<UiMessage>) => store.getState().updateMessageInActive(answerId, changes);
  const stream = new AnswerStream();
  let pending: Partial<UiMessage> | null = null;
  const frame: { cancel: (() => void) | null } = { cancel: null };
  const flush = () => {
    frame.cancel?.();
    frame.cancel = null;
    if (pending) update(pending);
    pending = null;
  };
  const later = (changes: Partial<UiMessage>) => {
    pending = { ...pending, ...changes };
    if (!frame.cancel) frame.cancel = nextFrame(flush);
  };
  const show = (accepted: Accepted) => {
    if (accepted.kind !== 'applied') return;
    if (accepted.urgent) {
      flush();
      update(accepted.changes);
    } else later(accepted.changes);
  };

  // Events the page missed (its event stream was cut and came back) are
  // asked for again; those that are no longer kept are skipped, since the
  // command's own answer brings the text in the end.
  let catchingUp: Promise<void> | null = null;
  let gapAgain = false;
  const catchUp = (): Promise<void> => {
    if (catchingUp) {
      gapAgain = true;
      return catchingUp;
    }
    catchingUp = (async () => {
      do {
        gapAgain = false;
        try {
          const { events } = await replayChatEvents(requestId, stream.lastSeq);
          for (const payload of events) show(stream.accept(payload, true));
        } catch (error) {
          console.error('[Chat] 补取回答进度失败:', errorText(error));
          return;
        }
      } while (gapAgain);
    })().finally(() => {
      catchingUp = null;
    });
    return catchingUp;
  };

  let unlisten: (() => void) | null = null;
  try {
    unlisten = await onStreamEvent((payload) => {
      // Events of other questions (another tab, another window) are not ours.
      if (!payload || typeof payload !== 'object' || payload.request_id !== requestId) return;
      const accepted = stream.accept(payload);
      if (accepted.kind === 'gap') void catchUp();
      else show(accepted);
    });

    const { currentModel, selectedSkill, endpoints, getActiveConversation } = store.getState();
    const expert = getActiveConversation()?.expert?.id;
    // "Auto" goes to the first model with a key; with none it stays 'auto' (the offline reply).
    const picked = currentModel === AUTO_MODEL_ID && endpoints ? autoEndpoint(endpoints) : undefined;
    // The question's own files go in full; earlier ones as their summary line.
    const question = history[history.length - 1];
    const files = question?.role === 'user' ? (question.attachments ?? []) : [];
    const answer: unknown = await chatStream({
      messages: history,
      model: picked ? modelIdForEndpoint(picked) : currentModel,
      temperature: 0.7,
      max_tokens: 4096,
      use_skill: selectedSkill ?? null,
      stream: false,
      stream_answer: true,
      requestId,
      ...(expert ? { expert } : {}),
      ...(files.length > 0 ? { attachments: files } : {}),
    });
    // The events and the reply travel separately. Should the event stream
    // have lost the end, what it missed is asked for once more (reasoning,
    // token count, a note), and the reply's text is the answer: it is empty
    // only for a question stopped before any text.
    if (!stream.sawDone) await catchUp();
    flush();
    // The shown text stays the same string when the reply says the same: every
    // later render compares the answer with what it drew, which is immediate
    // for one string and a walk through both for two equal ones.
    const replyDiffers = typeof answer === 'string' && answer !== '' && answer !== stream.content;
    update({
      thinkingSteps: stream.steps,
      isThinkingComplete: true,
      isStreaming: false,
      ...(replyDiffers ? { content: answer } : {}),
    });
  } catch (error) {
    frame.cancel?.();
    update({
      content: `${REQUEST_ERROR_PREFIX}${errorText(error) || '未知错误'}`,
      reasoning: undefined,
      isError: true,
      errorCode: errorCode(error),
      isThinkingComplete: true,
      isStreaming: false,
    });
  } finally {
    unlisten?.();
    running = null;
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

/**
 * Stores a rating of an answer; a later one of the same answer replaces it. A 👎 takes the
 * owner's own words besides its reason.
 */
export async function submitRating(
  message: UiMessage,
  type: 'positive' | 'negative',
  reason: FeedbackReason | null,
  comment = '',
  store: Store = useAppStore,
): Promise<void> {
  console.log(`🧠 [Feedback] 点击反馈按钮 type=${type} messageId=${message.id}`);
  const question = questionFor(store.getState().messages, message.id);
  try {
    const id = await submitFeedback({
      messageId: message.id,
      userQuery: question,
      aiResponse: message.content,
      skillUsed: message.skillName ?? null,
      feedbackType: type,
      reason: type === 'positive' ? null : reason,
      comment: type === 'positive' || comment.trim() === '' ? null : comment.trim(),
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

/** Copies an answer as it reads on screen and records the copy as implicit approval. */
export async function copyAnswer(message: UiMessage): Promise<void> {
  await writeClipboard(answerAsShownText(message.content)).catch(() => undefined);
  recordImplicitFeedback(message.id, 'copy').catch(() => undefined);
}
