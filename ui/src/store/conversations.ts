// Conversations between the page and the back end, which keeps them: the
// conversion between the page's conversations and the stored shape, and the saver that
// writes every change (debounced while an answer streams, retried on failure).
import type { ConversationSummary, ConversationToSave, StoredConversation, StoredMessage } from '../lib/commands';
import type { ConversationExpert, Conversation, UiMessage } from './types';

/** Sidebar rows per page ("展开更多" loads the next one). */
export const CONVERSATION_PAGE_SIZE = 10;
/** While an answer streams, at most one save per conversation in this time. */
export const STREAMING_SAVE_INTERVAL_MS = 500;
/** How long a deleted conversation can be brought back. */
export const UNDO_DELETE_MS = 5000;
const RETRY_DELAYS_MS = [2000, 5000, 10000, 30000];

function isoTime(value: Date | string | undefined): string {
  const date = value instanceof Date ? value : new Date(value ?? Date.now());
  return Number.isNaN(date.getTime()) ? new Date().toISOString() : date.toISOString();
}

/** The expert as saved: its JSON, or (from older copies) only its id. */
function storedExpert(text: string): ConversationExpert {
  try {
    const parsed = JSON.parse(text) as Partial<ConversationExpert>;
    if (parsed && typeof parsed.id === 'string') {
      return { id: parsed.id, name: parsed.name ?? parsed.id, avatar: parsed.avatar ?? '', color: parsed.color ?? '' };
    }
  } catch {
    // An id, not JSON.
  }
  return { id: text, name: text, avatar: '', color: '' };
}

/** The conversation as `save_conversation` takes it; members the page does not know travel along. */
export function toStoredConversation(conversation: Conversation): ConversationToSave {
  return {
    id: conversation.id,
    title: conversation.title,
    createdAt: isoTime(conversation.createdAt),
    // The expert travels as its JSON, so the header can be drawn again without the catalogue.
    expert: conversation.expert ? JSON.stringify(conversation.expert) : null,
    messages: conversation.messages.map(
      (message) => ({ ...message, timestamp: isoTime(message.timestamp) }) as StoredMessage,
    ),
  };
}

export function fromStoredConversation(stored: StoredConversation): Conversation {
  // A message saved while its answer was still arriving (the program closed
  // meanwhile) is kept as it stands: nothing streams into it any more.
  const messages = stored.messages.map(({ isStreaming: _wasStreaming, ...message }) => {
    return { ...message, timestamp: new Date(message.timestamp) } as unknown as UiMessage;
  });
  return {
    id: stored.id,
    title: stored.title,
    createdAt: new Date(stored.createdAt),
    updatedAt: new Date(stored.updatedAt),
    messages,
    messageCount: messages.length,
    loaded: true,
    ...(stored.expert ? { expert: storedExpert(stored.expert) } : {}),
  };
}

/** A sidebar row whose messages are fetched when it is opened. */
export function fromSummary(summary: ConversationSummary): Conversation {
  return {
    id: summary.id,
    title: summary.title,
    createdAt: new Date(summary.createdAt),
    updatedAt: new Date(summary.updatedAt),
    messages: [],
    messageCount: summary.messageCount,
    loaded: false,
  };
}

export interface SaverHooks {
  /** The conversation as it is now, or null when it must not be saved (unknown, not loaded, deleted). */
  snapshot(id: string): ConversationToSave | null;
  save(conversation: ConversationToSave): Promise<{ updatedAt: string }>;
  /** The same save as the page goes away, unanswered; true when the request outlives the page. */
  saveWhileLeaving(conversation: ConversationToSave): boolean;
  saved(id: string, updatedAt: string): void;
  failed(id: string, error: unknown, retryInMs: number): void;
}

interface Entry {
  timer?: ReturnType<typeof setTimeout>;
  retryTimer?: ReturnType<typeof setTimeout>;
  inFlight: Promise<void> | null;
  /** Taken while a save was in flight; sent when it ends. */
  queued: ConversationToSave | null;
  attempts: number;
}

/**
 * Writes conversations through `hooks.save`, one save at a time per
 * conversation, always the latest state. A failed save is retried with
 * growing pauses until it succeeds or the saver is reset (sign-out).
 */
export function createSaver(hooks: SaverHooks) {
  let entries = new Map<string, Entry>();
  let generation = 0;

  const entryOf = (id: string) => {
    let entry = entries.get(id);
    if (!entry) {
      entry = { inFlight: null, queued: null, attempts: 0 };
      entries.set(id, entry);
    }
    return entry;
  };

  const send = (id: string, entry: Entry, conversation: ConversationToSave) => {
    const mine = generation;
    entry.inFlight = hooks
      .save(conversation)
      .then(
        (reply) => {
          if (mine !== generation) return;
          entry.attempts = 0;
          hooks.saved(id, reply?.updatedAt ?? new Date().toISOString());
        },
        (error) => {
          if (mine !== generation) return;
          const delay = RETRY_DELAYS_MS[Math.min(entry.attempts, RETRY_DELAYS_MS.length - 1)];
          entry.attempts += 1;
          // The newest state goes out on the retry; a save taken meanwhile wins.
          if (!entry.queued) entry.queued = conversation;
          hooks.failed(id, error, delay);
          clearTimeout(entry.retryTimer);
          entry.retryTimer = setTimeout(() => flush(id), delay);
        },
      )
      .finally(() => {
        if (mine !== generation) return;
        entry.inFlight = null;
        if (entry.queued && entry.attempts === 0) {
          const next = entry.queued;
          entry.queued = null;
          send(id, entry, next);
        }
      });
  };

  /** Saves now (or right after the save in flight). */
  function flush(id: string) {
    const entry = entryOf(id);
    clearTimeout(entry.timer);
    entry.timer = undefined;
    clearTimeout(entry.retryTimer);
    entry.retryTimer = undefined;
    const conversation = hooks.snapshot(id) ?? entry.queued;
    if (!conversation) return;
    if (entry.inFlight) {
      entry.queued = conversation;
      return;
    }
    entry.queued = null;
    send(id, entry, conversation);
  }

  return {
    /** Saves the conversation now, or within `delayMs` when a change is to be batched. */
    schedule(id: string, delayMs = 0) {
      if (delayMs <= 0) {
        flush(id);
        return;
      }
      const entry = entryOf(id);
      if (entry.timer === undefined) entry.timer = setTimeout(() => flush(id), delayMs);
    },
    flush,
    /** Sends every waiting save now and resolves when all saves have ended. */
    async flushAll() {
      for (const [id, entry] of entries) {
        if (entry.timer !== undefined || entry.retryTimer !== undefined) flush(id);
      }
      // A queued save starts when the one before it ends: wait for both.
      for (let round = 0; round < 3; round += 1) {
        const running = [...entries.values()].map((entry) => entry.inFlight).filter(Boolean);
        if (running.length === 0) break;
        await Promise.allSettled(running);
      }
    },
    /**
     * Forgets a conversation's waiting saves (it is being deleted); resolves
     * once a save already on its way has ended, so a delete cannot overtake it.
     */
    async cancel(id: string) {
      const entry = entries.get(id);
      if (!entry) return;
      clearTimeout(entry.timer);
      clearTimeout(entry.retryTimer);
      entry.queued = null;
      entries.delete(id);
      if (entry.inFlight) await entry.inFlight.catch(() => undefined);
    },
    /** Drops everything (sign-out): late answers and retries of the old account go nowhere. */
    reset() {
      generation += 1;
      for (const entry of entries.values()) {
        clearTimeout(entry.timer);
        clearTimeout(entry.retryTimer);
      }
      entries = new Map();
    },
    /**
     * The page is going away (reload, close): every change that has not gone
     * out yet goes now, even beside a save still on its way (the back end keeps
     * the one that came in last). Returns whether one of them may not outlive
     * the page.
     */
    sendWhileLeaving(): boolean {
      let unsure = false;
      for (const [id, entry] of entries) {
        const waiting = entry.timer !== undefined || entry.retryTimer !== undefined || entry.queued !== null;
        if (!waiting) continue;
        const conversation = hooks.snapshot(id) ?? entry.queued;
        clearTimeout(entry.timer);
        entry.timer = undefined;
        clearTimeout(entry.retryTimer);
        entry.retryTimer = undefined;
        entry.queued = null;
        if (conversation && !hooks.saveWhileLeaving(conversation)) {
          unsure = true;
          // Should the page stay after all, the save goes out again the usual way.
          entry.timer = setTimeout(() => flush(id), STREAMING_SAVE_INTERVAL_MS);
        }
      }
      return unsure;
    },
    /** Retries every failed save at once. */
    retryNow() {
      for (const [id, entry] of entries) {
        if (entry.retryTimer !== undefined) flush(id);
      }
    },
  };
}

export type Saver = ReturnType<typeof createSaver>;
