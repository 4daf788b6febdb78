import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoredConversation } from '../lib/commands';

// A back end that keeps conversations per signed-in account, like the real one.
const backend = {
  account: null as string | null,
  byAccount: new Map<string, Map<string, StoredConversation>>(),
  failSaves: 0,
  calls: [] as { command: string; args: Record<string, any> }[],
  clock: 0,
  /** How long a save takes to be stored. */
  saveDelayMs: 0,
  /** After a reload: requests of the old page never arrive. */
  pageGone: false,
  /** What sendWhileLeaving answers: whether the request outlives the page. */
  leavingOutlivesPage: true,
};

function conversationsOf(account: string) {
  if (!backend.byAccount.has(account)) backend.byAccount.set(account, new Map());
  return backend.byAccount.get(account)!;
}

async function fakeInvoke(command: string, args: Record<string, any> = {}): Promise<unknown> {
  if (backend.pageGone) return new Promise(() => {});
  backend.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
  if (command === 'login') {
    backend.account = args.request.email;
    return { success: true };
  }
  if (command === 'logout') {
    backend.account = null;
    return null;
  }
  if (!backend.account) throw '请先登录';
  const mine = conversationsOf(backend.account);
  const newestFirst = () => [...mine.values()].sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
  switch (command) {
    case 'list_conversations': {
      const all = newestFirst();
      const page = all.slice(args.offset ?? 0, (args.offset ?? 0) + (args.limit ?? 50));
      return {
        total: all.length,
        items: page.map((c) => ({
          id: c.id,
          title: c.title,
          createdAt: c.createdAt,
          updatedAt: c.updatedAt,
          messageCount: c.messages.length,
          snippet: null,
        })),
      };
    }
    case 'get_conversation': {
      const found = mine.get(args.id);
      if (!found) throw '对话不存在或已被删除';
      return JSON.parse(JSON.stringify(found));
    }
    case 'save_conversation': {
      if (backend.failSaves > 0) {
        backend.failSaves -= 1;
        throw '保存对话失败: disk I/O error';
      }
      if (backend.saveDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, backend.saveDelayMs));
      backend.clock += 1;
      const updatedAt = new Date(Date.UTC(2026, 0, 1) + backend.clock * 1000).toISOString();
      mine.set(args.conversation.id, { ...args.conversation, updatedAt });
      return { id: args.conversation.id, updatedAt };
    }
    case 'delete_conversation':
      mine.delete(args.id);
      return null;
    case 'rename_conversation': {
      const found = mine.get(args.id);
      if (!found) throw '对话不存在或已被删除';
      found.title = args.title;
      return { id: args.id, title: args.title, updatedAt: found.updatedAt };
    }
    default:
      return null;
  }
}

vi.mock('../lib/ipc', () => ({
  invoke: (command: string, args?: Record<string, unknown>) => fakeInvoke(command, args),
  sendWhileLeaving: (command: string, args: Record<string, unknown>) => {
    void fakeInvoke(command, args).catch(() => {});
    return backend.leavingOutlivesPage;
  },
}));

import { createAppStore } from './appStore';
import { STREAMING_SAVE_INTERVAL_MS, UNDO_DELETE_MS } from './conversations';

const saves = (id?: string) =>
  backend.calls.filter((call) => call.command === 'save_conversation' && (!id || call.args.conversation.id === id));
const settle = () => vi.advanceTimersByTimeAsync(0);

async function signedIn(email: string) {
  const store = createAppStore();
  await store.getState().login(email, 'pw');
  await settle();
  return store;
}

function ask(store: ReturnType<typeof createAppStore>, question: string) {
  if (!store.getState().activeConversationId) store.getState().createConversation(question);
  store.getState().addMessageToActive({ id: `q-${question}`, role: 'user', content: question, timestamp: new Date() });
  store.getState().setIsGenerating(true);
  store.getState().addMessageToActive({
    id: `a-${question}`,
    role: 'assistant',
    content: '',
    timestamp: new Date(),
    isThinkingComplete: false,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  Object.assign(backend, {
    account: null,
    byAccount: new Map(),
    failSaves: 0,
    calls: [],
    clock: 0,
    saveDelayMs: 0,
    pageGone: false,
    leavingOutlivesPage: true,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('conversations kept by the back end', () => {
  it('come back after a reload, and each account sees only its own', async () => {
    const first = await signedIn('a@shop.cn');
    ask(first, '宫保鸡丁怎么定价');
    first.getState().updateMessageInActive('a-宫保鸡丁怎么定价', {
      content: '建议 38 元',
      isThinkingComplete: true,
      stopped: true,
      // Saved while the answer was still arriving, as when the program closes mid-answer.
      isStreaming: true,
    } as never);
    await vi.advanceTimersByTimeAsync(STREAMING_SAVE_INTERVAL_MS);

    const reloaded = await signedIn('a@shop.cn');
    expect(reloaded.getState().conversations.map((t) => t.title)).toEqual(['宫保鸡丁怎么定价']);
    await reloaded.getState().openConversation(reloaded.getState().conversations[0].id);
    const answer = reloaded.getState().messages[1];
    expect(answer).toMatchObject({ content: '建议 38 元', stopped: true });
    expect(answer).not.toHaveProperty('isStreaming');
    expect(answer.timestamp).toBeInstanceOf(Date);

    reloaded.getState().logout();
    expect(reloaded.getState()).toMatchObject({
      conversations: [],
      messages: [],
      activeConversationId: null,
      conversationTotal: 0,
    });
    await settle();
    await reloaded.getState().login('b@shop.cn', 'pw');
    await settle();
    expect(reloaded.getState().conversations).toEqual([]);
  });

  it('batch saves while an answer streams and save at once when it completes', async () => {
    const store = await signedIn('a@shop.cn');
    ask(store, '问题');
    const id = store.getState().activeConversationId!;
    await settle();
    const beforeStreaming = saves(id).length;
    for (let i = 1; i <= 10; i += 1) {
      store.getState().updateMessageInActive('a-问题', { content: '字'.repeat(i) });
      await vi.advanceTimersByTimeAsync(100);
    }
    // 1,000 ms of chunks every 100 ms: at most one save per 500 ms.
    const whileStreaming = saves(id).length - beforeStreaming;
    expect(whileStreaming).toBeGreaterThanOrEqual(1);
    expect(whileStreaming).toBeLessThanOrEqual(2);
    store.getState().updateMessageInActive('a-问题', { content: '完整回答', isThinkingComplete: true });
    store.getState().setIsGenerating(false);
    await settle();
    expect(saves(id).at(-1)!.args.conversation.messages[1].content).toBe('完整回答');
    await vi.advanceTimersByTimeAsync(STREAMING_SAVE_INTERVAL_MS * 2);
    expect(saves(id).at(-1)!.args.conversation.messages[1].content).toBe('完整回答');
  });

  it('shows a lasting notice when a save fails and retries until it is saved', async () => {
    const store = await signedIn('a@shop.cn');
    backend.failSaves = 2;
    store.getState().createConversation('午市');
    await settle();
    expect(store.getState().historyNotice).toMatch(/^对话未能保存：保存对话失败: disk I\/O error/);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.getState().historyNotice).toMatch(/^对话未能保存/);
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.getState().historyNotice).toBeNull();
    expect([...conversationsOf('a@shop.cn').values()].map((c) => c.title)).toEqual(['午市']);
  });

  it('sends waiting saves before signing out, so nothing is lost or lands in the next account', async () => {
    const store = await signedIn('a@shop.cn');
    ask(store, '问题');
    store.getState().updateMessageInActive('a-问题', { content: '一半的回答' });
    store.getState().logout();
    await settle();
    const order = backend.calls.map((call) => call.command);
    expect(order.lastIndexOf('save_conversation')).toBeLessThan(order.indexOf('logout'));
    const kept = [...conversationsOf('a@shop.cn').values()][0];
    expect(kept.messages[1].content).toBe('一半的回答');
    await store.getState().login('b@shop.cn', 'pw');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(conversationsOf('b@shop.cn').size).toBe(0);
  });

  it('keeps the last chunk of an answer when the page is reloaded during its final save', async () => {
    const store = await signedIn('a@shop.cn');
    ask(store, '问题');
    const id = store.getState().activeConversationId!;
    await settle();
    backend.saveDelayMs = 200;
    store.getState().updateMessageInActive('a-问题', { content: '一半的回答' });
    // The streaming save is on its way; the answer completes behind it.
    await vi.advanceTimersByTimeAsync(STREAMING_SAVE_INTERVAL_MS);
    store.getState().updateMessageInActive('a-问题', { content: '完整的回答', isThinkingComplete: true });
    store.getState().setIsGenerating(false);
    // Reload: the page says what it has not sent, then nothing more of it arrives.
    expect(store.getState().saveBeforeLeaving()).toBe(false);
    backend.pageGone = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(conversationsOf('a@shop.cn').get(id)!.messages[1].content).toBe('完整的回答');
  });

  it('asks the owner to stay when a save may not outlive the page, and saves again if they do', async () => {
    const store = await signedIn('a@shop.cn');
    ask(store, '问题');
    const id = store.getState().activeConversationId!;
    await settle();
    expect(store.getState().saveBeforeLeaving()).toBe(false); // nothing waiting
    store.getState().updateMessageInActive('a-问题', { content: '很长的回答' });
    backend.leavingOutlivesPage = false;
    expect(store.getState().saveBeforeLeaving()).toBe(true);
    const sent = saves(id).length;
    await vi.advanceTimersByTimeAsync(STREAMING_SAVE_INTERVAL_MS * 2);
    expect(saves(id).length).toBe(sent + 1);
    expect(saves(id).at(-1)!.args.conversation.messages[1].content).toBe('很长的回答');
  });

  it('never saves a conversation over messages it has not fetched yet', async () => {
    const seed = await signedIn('a@shop.cn');
    ask(seed, '旧问题');
    seed.getState().setIsGenerating(false);
    await settle();
    const store = await signedIn('a@shop.cn');
    const [row] = store.getState().conversations;
    expect(row).toMatchObject({ loaded: false, messageCount: 2 });
    const before = saves().length;
    // A click on "清空对话" while the messages are still on their way.
    store.getState().switchConversation(row.id);
    store.getState().clearActiveMessages();
    await settle();
    expect(saves().length).toBe(before);
    expect(store.getState().messages.map((m) => m.content)).toEqual(['旧问题', '']);
    expect(conversationsOf('a@shop.cn').get(row.id)!.messages).toHaveLength(2);
  });

  it('deletes after five seconds unless undone', async () => {
    const store = await signedIn('a@shop.cn');
    const keep = store.getState().createConversation('留下');
    const drop = store.getState().createConversation('删掉');
    await settle();
    store.getState().deleteConversation(keep);
    expect(store.getState().pendingDeletion?.conversation.title).toBe('留下');
    await vi.advanceTimersByTimeAsync(UNDO_DELETE_MS - 100);
    store.getState().undoDeletion();
    await vi.advanceTimersByTimeAsync(UNDO_DELETE_MS);
    expect(store.getState().conversations.map((t) => t.id)).toEqual([drop, keep]);
    expect(conversationsOf('a@shop.cn').has(keep)).toBe(true);

    store.getState().deleteConversation(drop);
    await vi.advanceTimersByTimeAsync(UNDO_DELETE_MS);
    expect(conversationsOf('a@shop.cn').has(drop)).toBe(false);
    expect(store.getState().pendingDeletion).toBeNull();
    expect(store.getState().conversationTotal).toBe(1);
  });

  it('empties a conversation with the same undo, keeping the saved copy until the undo ends', async () => {
    const store = await signedIn('a@shop.cn');
    ask(store, '食安事件记录');
    store.getState().setIsGenerating(false);
    await settle();
    const id = store.getState().activeConversationId!;
    const before = saves(id).length;

    store.getState().clearActiveMessages();
    expect(store.getState().messages).toEqual([]);
    expect(store.getState().pendingDeletion).toMatchObject({ kind: 'clear', conversation: { id } });
    await vi.advanceTimersByTimeAsync(UNDO_DELETE_MS - 100);
    expect(saves(id).length).toBe(before);
    // A reload during the undo time still finds the messages.
    expect(store.getState().saveBeforeLeaving()).toBe(false);
    expect(conversationsOf('a@shop.cn').get(id)!.messages).toHaveLength(2);
    store.getState().undoDeletion();
    expect(store.getState().messages.map((m) => m.content)).toEqual(['食安事件记录', '']);
    await vi.advanceTimersByTimeAsync(UNDO_DELETE_MS);
    expect(saves(id).length).toBe(before);

    store.getState().clearActiveMessages();
    await vi.advanceTimersByTimeAsync(UNDO_DELETE_MS);
    expect(store.getState().pendingDeletion).toBeNull();
    expect(conversationsOf('a@shop.cn').get(id)!.messages).toEqual([]);
  });

  it('ends the undo of an emptied conversation when a new question goes into it', async () => {
    const store = await signedIn('a@shop.cn');
    ask(store, '旧问题');
    store.getState().setIsGenerating(false);
    await settle();
    const id = store.getState().activeConversationId!;
    store.getState().clearActiveMessages();
    ask(store, '新问题');
    store.getState().setIsGenerating(false);
    await settle();
    expect(store.getState().pendingDeletion).toBeNull();
    expect(
      conversationsOf('a@shop.cn')
        .get(id)!
        .messages.map((m) => m.content),
    ).toEqual(['新问题', '']);
  });

  it('keeps the nickname the owner chose over the account name', async () => {
    const store = createAppStore();
    store.getState().updateUserName('王老板');
    await store.getState().setBackendAuth('user', 'u-1');
    expect(createAppStore().getState().userName).toBe('王老板');
    expect(store.getState().userName).toBe('王老板');
  });
});
