// The account's conversations: the pages of the list loaded so far, the open
// one and its messages, the sidebar search, undoable deletion, and the saver
// that writes every change to the back end.
import type { StateCreator } from 'zustand';
import * as commands from '../lib/commands';
import { errorText } from '../lib/errors';
import type { AppStore } from './appStore';
import {
  CONVERSATION_PAGE_SIZE,
  STREAMING_SAVE_INTERVAL_MS,
  UNDO_DELETE_MS,
  createSaver,
  fromStoredConversation,
  fromSummary,
  toStoredConversation,
} from './conversations';
import { newConversationId } from './ids';
import type { Conversation, ConversationExpert, PendingDeletion, UiMessage } from './types';

export interface ConversationSlice {
  conversations: Conversation[];
  activeConversationId: string | null;
  /** Working copy of the open conversation's messages. */
  messages: UiMessage[];
  /** How many conversations the account has in the back end. */
  conversationTotal: number;
  conversationSearchQuery: string;
  /** Matches of the sidebar search from the back end; null without a search. */
  searchResults: commands.ConversationSummary[] | null;
  searchTotal: number;
  /** False when the back end estimated the total (a frequent word: the search stopped after the page). */
  searchTotalExact: boolean;
  /** A conversation whose messages are being fetched. */
  loadingConversationId: string | null;
  /** The last deleted or emptied conversation during its undo time. */
  pendingDeletion: PendingDeletion | null;
  /** A problem with saving or loading conversations, shown until it is solved. */
  historyNotice: string | null;

  /** Starts a conversation (with the expert it is held with, if any) and opens it. */
  createConversation(title: string, expert?: ConversationExpert): string;
  /** Shows an empty conversation that the next question (or `createConversation`) starts; the open one stays in the list. */
  startBlankConversation(): void;
  deleteConversation(id: string): void;
  switchConversation(id: string): void;
  /** Opens a conversation, fetching its messages when needed. */
  openConversation(id: string): Promise<void>;
  renameConversation(id: string, title: string): Promise<void>;
  getActiveConversation(): Conversation | undefined;
  /** Replaces a conversation's messages, moves it to the top (it is the newest) and saves it. */
  writeConversationMessages(id: string, messages: UiMessage[]): void;
  /** Empties the open conversation, with the same undo time as a deletion. */
  clearActiveMessages(): void;
  /** Brings back the conversation deleted or emptied last, during its undo time. */
  undoDeletion(): void;

  /** Fetches the first page of the account's conversations (at sign-in). */
  loadConversations(): Promise<void>;
  loadMoreConversations(): Promise<void>;
  setConversationSearchQuery(text: string): void;
  /** Asks the back end for the conversations matching the sidebar search. */
  searchConversations(query: string): Promise<void>;
  loadMoreSearchResults(): Promise<void>;

  /** Sends every waiting save now; resolves when all saves have ended. */
  flushSaves(): Promise<void>;
  /** Saves again every conversation whose save failed. */
  retrySaves(): void;
  /** The page is going away: sends every unsaved change now; true when one may not outlive the page. */
  saveBeforeLeaving(): boolean;
  /**
   * Sign-out: forgets the account's conversations at once; resolves when its
   * waiting saves and a pending deletion have gone out under it.
   */
  leaveAccount(): Promise<void>;
}

/** Newest first, as the back end lists them. */
function byNewest(a: Conversation, b: Conversation): number {
  return (b.updatedAt?.getTime() ?? b.createdAt.getTime()) - (a.updatedAt?.getTime() ?? a.createdAt.getTime());
}

const SAVE_FAILED_PREFIX = '对话未能保存：';

const noConversations = {
  conversations: [],
  activeConversationId: null,
  messages: [],
  conversationTotal: 0,
  conversationSearchQuery: '',
  searchResults: null,
  searchTotal: 0,
  searchTotalExact: true,
  loadingConversationId: null,
  pendingDeletion: null,
  historyNotice: null,
} satisfies Partial<ConversationSlice>;

export const createConversationSlice: StateCreator<AppStore, [], [], ConversationSlice> = (set, get) => {
  const saver = createSaver({
    snapshot(id) {
      const conversation = get().conversations.find((candidate) => candidate.id === id);
      // A row whose messages were never fetched must not overwrite them, nor
      // may an emptied conversation while its undo time runs.
      const clearing = get().pendingDeletion;
      if (clearing?.kind === 'clear' && clearing.conversation.id === id) return null;
      return conversation && conversation.loaded !== false ? toStoredConversation(conversation) : null;
    },
    save: commands.saveConversation,
    saveWhileLeaving: commands.saveConversationWhileLeaving,
    saved(id, updatedAt) {
      set((state) => ({
        conversations: state.conversations.map((conversation) =>
          conversation.id === id ? { ...conversation, updatedAt: new Date(updatedAt) } : conversation,
        ),
        historyNotice: state.historyNotice?.startsWith(SAVE_FAILED_PREFIX) ? null : state.historyNotice,
      }));
    },
    failed(_id, error, retryInMs) {
      console.error('[Store] 保存对话失败:', errorText(error));
      set({
        historyNotice: `${SAVE_FAILED_PREFIX}${errorText(error)}（${Math.round(retryInMs / 1000)} 秒后自动重试）`,
      });
    },
  });
  let deletionTimer: ReturnType<typeof setTimeout> | undefined;

  // A change to a conversation: saved at once, or batched while an answer streams.
  const changed = (id: string | null) => {
    if (!id) return;
    saver.schedule(id, get().isGenerating ? STREAMING_SAVE_INTERVAL_MS : 0);
  };

  const finishPendingDeletion = async () => {
    const pending = get().pendingDeletion;
    clearTimeout(deletionTimer);
    deletionTimer = undefined;
    if (!pending) return;
    set({ pendingDeletion: null });
    if (pending.kind === 'clear') {
      // The emptied conversation is saved only now.
      changed(pending.conversation.id);
      return;
    }
    await saver.cancel(pending.conversation.id);
    try {
      await commands.deleteConversation(pending.conversation.id);
    } catch (error) {
      console.error('[Store] 删除对话失败:', errorText(error));
      // Nothing is lost: the conversation comes back.
      set((state) => ({
        conversations: [...state.conversations, pending.conversation].sort(byNewest),
        conversationTotal: state.conversationTotal + 1,
        historyNotice: `删除对话失败：${errorText(error)}`,
      }));
    }
  };

  return {
    ...noConversations,

    createConversation(title, expert) {
      const now = new Date();
      const conversation: Conversation = {
        id: newConversationId(),
        title,
        createdAt: now,
        updatedAt: now,
        messages: [],
        messageCount: 0,
        loaded: true,
        ...(expert ? { expert } : {}),
      };
      set((state) => ({
        conversations: [conversation, ...state.conversations],
        conversationTotal: state.conversationTotal + 1,
        activeConversationId: conversation.id,
        messages: [],
      }));
      changed(conversation.id);
      return conversation.id;
    },

    startBlankConversation() {
      set({ activeConversationId: null, messages: [] });
    },

    deleteConversation(id) {
      const index = get().conversations.findIndex((conversation) => conversation.id === id);
      if (index < 0) return;
      // Only one deletion waits for its undo at a time.
      void finishPendingDeletion();
      const conversation = get().conversations[index];
      set((state) => {
        const conversations = state.conversations.filter((candidate) => candidate.id !== id);
        const searchResults = state.searchResults?.filter((result) => result.id !== id) ?? null;
        const base = {
          conversations,
          searchResults,
          conversationTotal: Math.max(0, state.conversationTotal - 1),
          pendingDeletion: { kind: 'delete' as const, conversation, index },
        };
        if (state.activeConversationId !== id) return base;
        const next = conversations[0];
        return { ...base, activeConversationId: next?.id ?? null, messages: next ? next.messages : [] };
      });
      deletionTimer = setTimeout(() => void finishPendingDeletion(), UNDO_DELETE_MS);
      const next = get().getActiveConversation();
      if (next && next.loaded === false) void get().openConversation(next.id);
    },

    undoDeletion() {
      const pending = get().pendingDeletion;
      if (!pending) return;
      clearTimeout(deletionTimer);
      deletionTimer = undefined;
      if (pending.kind === 'clear') {
        // The back end still holds these messages: nothing to save.
        const { id, messages } = pending.conversation;
        set((state) => ({
          conversations: state.conversations.map((conversation) =>
            conversation.id === id ? { ...conversation, messages, messageCount: messages.length } : conversation,
          ),
          ...(state.activeConversationId === id ? { messages } : {}),
          pendingDeletion: null,
        }));
        return;
      }
      set((state) => {
        const conversations = [...state.conversations];
        conversations.splice(Math.min(pending.index, conversations.length), 0, pending.conversation);
        return { conversations, conversationTotal: state.conversationTotal + 1, pendingDeletion: null };
      });
    },

    switchConversation(id) {
      const conversation = get().conversations.find((candidate) => candidate.id === id);
      if (!conversation) return;
      set({ activeConversationId: id, messages: conversation.messages ?? [] });
      if (conversation.loaded === false) void get().openConversation(id);
    },

    async openConversation(id) {
      const known = get().conversations.find((candidate) => candidate.id === id);
      if (known && known.loaded !== false) {
        set({ activeConversationId: id, messages: known.messages });
        return;
      }
      set({ activeConversationId: id, messages: [], loadingConversationId: id });
      try {
        const conversation = fromStoredConversation(await commands.getConversation(id));
        set((state) => {
          const present = state.conversations.some((candidate) => candidate.id === id);
          const conversations = present
            ? state.conversations.map((candidate) => (candidate.id === id ? conversation : candidate))
            : [...state.conversations, conversation].sort(byNewest);
          return {
            conversations,
            conversationTotal: present ? state.conversationTotal : state.conversationTotal + 1,
            loadingConversationId: state.loadingConversationId === id ? null : state.loadingConversationId,
            ...(state.activeConversationId === id ? { messages: conversation.messages } : {}),
          };
        });
      } catch (error) {
        console.error('[Store] 读取对话失败:', errorText(error));
        set((state) => ({
          loadingConversationId: state.loadingConversationId === id ? null : state.loadingConversationId,
          historyNotice: `读取对话失败：${errorText(error)}`,
        }));
      }
    },

    async renameConversation(id, title) {
      const name = title.trim();
      const conversation = get().conversations.find((candidate) => candidate.id === id);
      if (!conversation || !name || name === conversation.title) return;
      set((state) => ({
        conversations: state.conversations.map((candidate) =>
          candidate.id === id ? { ...candidate, title: name } : candidate,
        ),
      }));
      try {
        // Changes still waiting go first, so the conversation exists before it is renamed.
        await saver.flushAll();
        const reply = await commands.renameConversation(id, name);
        set((state) => ({
          conversations: state.conversations.map((candidate) =>
            candidate.id === id ? { ...candidate, updatedAt: new Date(reply.updatedAt) } : candidate,
          ),
        }));
      } catch (error) {
        console.error('[Store] 重命名对话失败:', errorText(error));
        if (conversation.loaded === false) {
          set({ historyNotice: `重命名对话失败：${errorText(error)}` });
        } else {
          // The whole conversation, new title included, goes through the saver and its retries.
          changed(id);
        }
      }
    },

    getActiveConversation() {
      const { conversations, activeConversationId } = get();
      return conversations.find((conversation) => conversation.id === activeConversationId);
    },

    writeConversationMessages(id, messages) {
      // A new message in an emptied conversation ends its undo time.
      const clearing = get().pendingDeletion;
      if (clearing?.kind === 'clear' && clearing.conversation.id === id) {
        clearTimeout(deletionTimer);
        deletionTimer = undefined;
        set({ pendingDeletion: null });
      }
      set((state) => {
        const conversation = state.conversations.find((candidate) => candidate.id === id);
        if (!conversation) return {};
        const updated: Conversation = {
          ...conversation,
          messages,
          messageCount: messages.length,
          updatedAt: new Date(),
        };
        return {
          conversations: [updated, ...state.conversations.filter((candidate) => candidate.id !== id)],
          ...(state.activeConversationId === id ? { messages } : {}),
        };
      });
      changed(id);
    },

    clearActiveMessages() {
      const conversation = get().getActiveConversation();
      if (!conversation) {
        set({ messages: [] });
        return;
      }
      // Messages still on their way cannot be emptied yet.
      if (conversation.loaded === false || conversation.messages.length === 0) return;
      // Only one conversation waits for its undo at a time.
      void finishPendingDeletion();
      const index = get().conversations.findIndex((candidate) => candidate.id === conversation.id);
      set((state) => ({
        conversations: state.conversations.map((candidate) =>
          candidate.id === conversation.id ? { ...candidate, messages: [], messageCount: 0 } : candidate,
        ),
        messages: [],
        pendingDeletion: { kind: 'clear', conversation, index },
      }));
      deletionTimer = setTimeout(() => void finishPendingDeletion(), UNDO_DELETE_MS);
    },

    async loadConversations() {
      try {
        const page = await commands.listConversations({ limit: CONVERSATION_PAGE_SIZE, offset: 0 });
        if (!get().isAuthenticated) return;
        set((state) => {
          // Conversations started while the list was on its way stay on top.
          const loaded = page.items.map(fromSummary);
          const local = state.conversations.filter((conversation) => !loaded.some((row) => row.id === conversation.id));
          return {
            conversations: [...local, ...loaded],
            conversationTotal: page.total + local.length,
            historyNotice: null,
          };
        });
      } catch (error) {
        console.error('[Store] 读取对话列表失败:', errorText(error));
        set({ historyNotice: `对话历史不可用：${errorText(error)}` });
      }
    },

    async loadMoreConversations() {
      const offset = get().conversations.length;
      try {
        const page = await commands.listConversations({ limit: CONVERSATION_PAGE_SIZE, offset });
        set((state) => {
          const rows = page.items
            .map(fromSummary)
            .filter((row) => !state.conversations.some((conversation) => conversation.id === row.id));
          return {
            conversations: [...state.conversations, ...rows],
            conversationTotal: Math.max(page.total, state.conversations.length + rows.length),
          };
        });
      } catch (error) {
        set({ historyNotice: `读取对话列表失败：${errorText(error)}` });
      }
    },

    setConversationSearchQuery(text) {
      set(
        text.trim() === ''
          ? { conversationSearchQuery: text, searchResults: null, searchTotal: 0, searchTotalExact: true }
          : { conversationSearchQuery: text },
      );
    },

    async searchConversations(query) {
      if (query.trim() === '') {
        set({ searchResults: null, searchTotal: 0 });
        return;
      }
      try {
        // Unsaved changes first, so the search sees them.
        await saver.flushAll();
        const page = await commands.listConversations({ query, limit: CONVERSATION_PAGE_SIZE, offset: 0 });
        if (get().conversationSearchQuery !== query) return;
        set({ searchResults: page.items, searchTotal: page.total, searchTotalExact: page.totalExact !== false });
      } catch (error) {
        set({ historyNotice: `搜索对话失败：${errorText(error)}` });
      }
    },

    async loadMoreSearchResults() {
      const { conversationSearchQuery: query, searchResults } = get();
      if (!searchResults) return;
      try {
        const page = await commands.listConversations({
          query,
          limit: CONVERSATION_PAGE_SIZE,
          offset: searchResults.length,
        });
        if (get().conversationSearchQuery !== query) return;
        set((state) => ({
          searchResults: [...(state.searchResults ?? []), ...page.items],
          searchTotal: page.total,
          searchTotalExact: page.totalExact !== false,
        }));
      } catch (error) {
        set({ historyNotice: `搜索对话失败：${errorText(error)}` });
      }
    },

    flushSaves() {
      return saver.flushAll();
    },

    retrySaves() {
      saver.retryNow();
    },

    saveBeforeLeaving() {
      return saver.sendWhileLeaving();
    },

    async leaveAccount() {
      const deletion = finishPendingDeletion();
      const saves = saver.flushAll();
      set(noConversations);
      await Promise.allSettled([deletion, saves]);
      saver.reset();
    },
  };
};
