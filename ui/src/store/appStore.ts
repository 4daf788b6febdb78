import { create } from 'zustand';
import * as commands from '../lib/commands';
import {
  CONVERSATION_PAGE_SIZE,
  STREAMING_SAVE_INTERVAL_MS,
  UNDO_DELETE_MS,
  createSaver,
  fromStoredConversation,
  fromSummary,
  toStoredConversation,
} from './conversations';
import { newTaskId, newUserId } from './ids';
import {
  STORAGE_KEYS,
  loadActiveModelId,
  loadCustomModels,
  loadFeishuConfig,
  loadWechatConfig,
  readText,
  removeKey,
  saveFeishuConfig,
  saveWechatConfig,
  writeText,
} from './persistence';
import type { AppStore, AppStoreState, CustomModel, Task, UiMessage, WebhookTestResult } from './types';
import { errorText } from '../lib/errors';

/** Address given to old custom models saved without one: the usual OpenAI-compatible default. */
const LEGACY_DEFAULT_BASE = 'https://api.openai.com/v1';

const customModelsOf = (endpoints: commands.Endpoint[]): CustomModel[] =>
  endpoints
    .filter((endpoint) => !endpoint.builtin)
    .map((endpoint) => ({
      id: endpoint.id,
      name: endpoint.name,
      apiBase: endpoint.baseUrl,
      model: endpoint.model,
      apiKey: '',
    }));

/** Keyring entry of the Feishu bot's app secret. */
export const FEISHU_SECRET_KEY = STORAGE_KEYS.feishuConfig;

/** The id of this machine's user, created once and kept in browser storage. */
function machineUserId(): string {
  const stored = readText(STORAGE_KEYS.userId);
  if (stored) return stored;
  const id = newUserId();
  writeText(STORAGE_KEYS.userId, id);
  return id;
}

function initialState(): AppStoreState {
  return {
    isAuthenticated: false,
    userEmail: '',
    userName: readText(STORAGE_KEYS.userName) ?? '',
    userId: machineUserId(),
    isBetaUser: true,
    tasks: [],
    activeTaskId: null,
    taskSearchQuery: '',
    messages: [],
    selectedSkill: null,
    currentModel: 'deepseek-v3',
    isGenerating: false,
    sidebarOpen: false,
    activeTab: 'chat',
    customModels: [],
    activeModelId: loadActiveModelId(),
    endpoints: null,
    endpointsError: null,
    settingsFocus: null,
    wechatConfig: loadWechatConfig(),
    feishuConfig: loadFeishuConfig(),
    pendingExpertGreeting: null,
    draftExpert: null,
    pendingChatInput: null,
    secretsInMemoryOnly: false,
    taskTotal: 0,
    searchResults: null,
    searchTotal: 0,
    searchTotalExact: true,
    loadingTaskId: null,
    pendingDeletion: null,
    historyNotice: null,
  };
}

/** Everything of the signed-in account that sign-out must not leave behind. */
const signedOutConversations = {
  tasks: [],
  activeTaskId: null,
  messages: [],
  taskTotal: 0,
  taskSearchQuery: '',
  searchResults: null,
  searchTotal: 0,
  searchTotalExact: true,
  loadingTaskId: null,
  pendingDeletion: null,
  historyNotice: null,
} satisfies Partial<AppStoreState>;

/** Newest first, as the back end lists them. */
function byNewest(a: Task, b: Task): number {
  return (b.updatedAt?.getTime() ?? b.createdAt.getTime()) - (a.updatedAt?.getTime() ?? a.createdAt.getTime());
}

const SAVE_FAILED_PREFIX = '对话未能保存：';

/**
 * Sends the integration's test message. The back end posts it, so the
 * window's content policy never has to admit webhook hosts. It answers
 * `{ ok, message }`; a bare true or false is read as such, without a message.
 */
async function sendWebhookTest(platform: 'wechat' | 'feishu', webhookUrl: string): Promise<WebhookTestResult> {
  try {
    const answer = await commands.sendWebhookTest(platform, webhookUrl);
    if (typeof answer === 'object' && answer !== null) {
      return { ok: answer.ok === true, message: typeof answer.message === 'string' ? answer.message : '' };
    }
    return { ok: answer === true, message: '' };
  } catch (error) {
    console.error('[Store] 发送测试消息失败:', errorText(error));
    return { ok: false, message: '' };
  }
}

/** Builds a store from what browser storage holds now. The page uses one: `useAppStore`. */
export function createAppStore() {
  return create<AppStore>()((set, get) => {
    const saver = createSaver({
      snapshot(id) {
        const task = get().tasks.find((candidate) => candidate.id === id);
        // A row whose messages were never fetched must not overwrite them.
        return task && task.loaded !== false ? toStoredConversation(task) : null;
      },
      save: commands.saveConversation,
      saveWhileLeaving: commands.saveConversationWhileLeaving,
      saved(id, updatedAt) {
        set((state) => ({
          tasks: state.tasks.map((task) => (task.id === id ? { ...task, updatedAt: new Date(updatedAt) } : task)),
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

    // A value one screen leaves for another: read once, then gone.
    const takeOnce = (key: 'pendingExpertGreeting' | 'pendingChatInput') => {
      const value = get()[key];
      if (value !== null) set({ [key]: null });
      return value;
    };

    // Sends an integration's test message; a delivered one stamps the time it last worked.
    const testWebhook = async (platform: 'wechat' | 'feishu') => {
      const state = get();
      const { webhookUrl } = platform === 'wechat' ? state.wechatConfig : state.feishuConfig;
      if (!webhookUrl) return { ok: false, message: '' };
      const result = await sendWebhookTest(platform, webhookUrl);
      if (result.ok) {
        const stamp = { lastConnected: new Date().toISOString() };
        if (platform === 'wechat') get().updateWechatConfig(stamp);
        else get().updateFeishuConfig(stamp);
      }
      return result;
    };

    // Replaces a task's messages, moves it to the top (it is the newest) and saves it.
    const writeTaskMessages = (id: string, messages: UiMessage[]) => {
      set((state) => {
        const task = state.tasks.find((candidate) => candidate.id === id);
        if (!task) return {};
        const updated: Task = { ...task, messages, messageCount: messages.length, updatedAt: new Date() };
        return {
          tasks: [updated, ...state.tasks.filter((candidate) => candidate.id !== id)],
          ...(state.activeTaskId === id ? { messages } : {}),
        };
      });
      changed(id);
    };

    // Keeps `messages` and the active task's copy in step.
    const writeActiveMessages = (messages: UiMessage[]) => {
      const { activeTaskId } = get();
      if (activeTaskId && get().tasks.some((task) => task.id === activeTaskId)) {
        writeTaskMessages(activeTaskId, messages);
      } else {
        set({ messages });
      }
    };

    const finishPendingDeletion = async () => {
      const pending = get().pendingDeletion;
      clearTimeout(deletionTimer);
      deletionTimer = undefined;
      if (!pending) return;
      set({ pendingDeletion: null });
      await saver.cancel(pending.task.id);
      try {
        await commands.deleteConversation(pending.task.id);
      } catch (error) {
        console.error('[Store] 删除对话失败:', errorText(error));
        // Nothing is lost: the conversation comes back.
        set((state) => ({
          tasks: [...state.tasks, pending.task].sort(byNewest),
          taskTotal: state.taskTotal + 1,
          historyNotice: `删除对话失败：${errorText(error)}`,
        }));
      }
    };

    const signedIn = () => {
      void get().loadConversations();
    };

    const saveSecret = (key: string, value: string) => {
      commands
        .saveSecret(key, value)
        .then((reply) => {
          if (reply && reply.persistent === false) set({ secretsInMemoryOnly: true });
        })
        .catch((error) => console.error('[Store] 保存密钥失败:', errorText(error)));
    };
    const deleteSecret = (key: string) => {
      commands.deleteSecret(key).catch((error) => console.error('[Store] 删除密钥失败:', errorText(error)));
    };

    return {
      ...initialState(),

      async login(email, password) {
        let reply: commands.AuthReply;
        try {
          reply = await commands.login(email, password ?? '');
        } catch (error) {
          console.error('[Store] 后端login调用失败:', error);
          throw new Error(errorText(error));
        }
        if (!reply || reply.success !== true) {
          const message = reply?.message ?? '';
          console.error('[Store] 后端login调用失败:', message);
          throw new Error(message);
        }
        const storedName = readText(STORAGE_KEYS.userName);
        set({ isAuthenticated: true, userEmail: email, userName: storedName || email.split('@')[0] });
        signedIn();
      },

      async setBackendAuth(name, id) {
        // A nickname the owner chose wins over the account's name.
        const storedName = readText(STORAGE_KEYS.userName);
        set({ isAuthenticated: true, userName: storedName || name, userId: id || machineUserId() });
        signedIn();
      },

      logout() {
        // Waiting saves and a pending deletion go out under the account they
        // belong to, before the back end signs it out.
        const deletion = finishPendingDeletion();
        const saves = saver.flushAll();
        set({ isAuthenticated: false, userEmail: '', ...signedOutConversations });
        void Promise.allSettled([deletion, saves]).then(() => {
          saver.reset();
          commands.logout().catch((error) => console.error('[Store] 后端logout调用失败:', error));
        });
      },

      updateUserName(name) {
        writeText(STORAGE_KEYS.userName, name);
        set({ userName: name });
      },

      createTask(title) {
        const now = new Date();
        const expert = get().draftExpert;
        const task: Task = {
          id: newTaskId(),
          title,
          createdAt: now,
          updatedAt: now,
          messages: [],
          messageCount: 0,
          loaded: true,
          ...(expert ? { expert } : {}),
        };
        set((state) => ({
          tasks: [task, ...state.tasks],
          taskTotal: state.taskTotal + 1,
          activeTaskId: task.id,
          messages: [],
          draftExpert: null,
        }));
        changed(task.id);
        return task.id;
      },

      deleteTask(id) {
        const index = get().tasks.findIndex((task) => task.id === id);
        if (index < 0) return;
        // Only one deletion waits for its undo at a time.
        void finishPendingDeletion();
        const task = get().tasks[index];
        set((state) => {
          const tasks = state.tasks.filter((candidate) => candidate.id !== id);
          const searchResults = state.searchResults?.filter((result) => result.id !== id) ?? null;
          const base = {
            tasks,
            searchResults,
            taskTotal: Math.max(0, state.taskTotal - 1),
            pendingDeletion: { task, index },
          };
          if (state.activeTaskId !== id) return base;
          const next = tasks[0];
          return { ...base, activeTaskId: next?.id ?? null, messages: next ? next.messages : [] };
        });
        deletionTimer = setTimeout(() => void finishPendingDeletion(), UNDO_DELETE_MS);
        const next = get().getActiveTask();
        if (next && next.loaded === false) void get().openConversation(next.id);
      },

      undoDeleteTask() {
        const pending = get().pendingDeletion;
        if (!pending) return;
        clearTimeout(deletionTimer);
        deletionTimer = undefined;
        set((state) => {
          const tasks = [...state.tasks];
          tasks.splice(Math.min(pending.index, tasks.length), 0, pending.task);
          return { tasks, taskTotal: state.taskTotal + 1, pendingDeletion: null };
        });
      },

      switchTask(id) {
        const task = get().tasks.find((candidate) => candidate.id === id);
        if (!task) return;
        set({ activeTaskId: id, messages: task.messages ?? [] });
        if (task.loaded === false) void get().openConversation(id);
      },

      async openConversation(id) {
        const known = get().tasks.find((candidate) => candidate.id === id);
        if (known && known.loaded !== false) {
          set({ activeTaskId: id, messages: known.messages });
          return;
        }
        set({ activeTaskId: id, messages: [], loadingTaskId: id });
        try {
          const task = fromStoredConversation(await commands.getConversation(id));
          set((state) => {
            const present = state.tasks.some((candidate) => candidate.id === id);
            const tasks = present
              ? state.tasks.map((candidate) => (candidate.id === id ? task : candidate))
              : [...state.tasks, task].sort(byNewest);
            return {
              tasks,
              taskTotal: present ? state.taskTotal : state.taskTotal + 1,
              loadingTaskId: state.loadingTaskId === id ? null : state.loadingTaskId,
              ...(state.activeTaskId === id ? { messages: task.messages } : {}),
            };
          });
        } catch (error) {
          console.error('[Store] 读取对话失败:', errorText(error));
          set((state) => ({
            loadingTaskId: state.loadingTaskId === id ? null : state.loadingTaskId,
            historyNotice: `读取对话失败：${errorText(error)}`,
          }));
        }
      },

      async loadConversations() {
        try {
          const page = await commands.listConversations({ limit: CONVERSATION_PAGE_SIZE, offset: 0 });
          if (!get().isAuthenticated) return;
          set((state) => {
            // Conversations started while the list was on its way stay on top.
            const loaded = page.items.map(fromSummary);
            const local = state.tasks.filter((task) => !loaded.some((row) => row.id === task.id));
            return {
              tasks: [...local, ...loaded],
              taskTotal: page.total + local.length,
              historyNotice: null,
            };
          });
        } catch (error) {
          console.error('[Store] 读取对话列表失败:', errorText(error));
          set({ historyNotice: `对话历史不可用：${errorText(error)}` });
        }
      },

      async loadMoreConversations() {
        const offset = get().tasks.length;
        try {
          const page = await commands.listConversations({ limit: CONVERSATION_PAGE_SIZE, offset });
          set((state) => {
            const rows = page.items.map(fromSummary).filter((row) => !state.tasks.some((task) => task.id === row.id));
            return {
              tasks: [...state.tasks, ...rows],
              taskTotal: Math.max(page.total, state.tasks.length + rows.length),
            };
          });
        } catch (error) {
          set({ historyNotice: `读取对话列表失败：${errorText(error)}` });
        }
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
          if (get().taskSearchQuery !== query) return;
          set({ searchResults: page.items, searchTotal: page.total, searchTotalExact: page.totalExact !== false });
        } catch (error) {
          set({ historyNotice: `搜索对话失败：${errorText(error)}` });
        }
      },

      async loadMoreSearchResults() {
        const { taskSearchQuery: query, searchResults } = get();
        if (!searchResults) return;
        try {
          const page = await commands.listConversations({
            query,
            limit: CONVERSATION_PAGE_SIZE,
            offset: searchResults.length,
          });
          if (get().taskSearchQuery !== query) return;
          set((state) => ({
            searchResults: [...(state.searchResults ?? []), ...page.items],
            searchTotal: page.total,
            searchTotalExact: page.totalExact !== false,
          }));
        } catch (error) {
          set({ historyNotice: `搜索对话失败：${errorText(error)}` });
        }
      },

      async renameTask(id, title) {
        const name = title.trim();
        const task = get().tasks.find((candidate) => candidate.id === id);
        if (!task || !name || name === task.title) return;
        set((state) => ({
          tasks: state.tasks.map((candidate) => (candidate.id === id ? { ...candidate, title: name } : candidate)),
        }));
        try {
          // Changes still waiting go first, so the conversation exists before it is renamed.
          await saver.flushAll();
          const reply = await commands.renameConversation(id, name);
          set((state) => ({
            tasks: state.tasks.map((candidate) =>
              candidate.id === id ? { ...candidate, updatedAt: new Date(reply.updatedAt) } : candidate,
            ),
          }));
        } catch (error) {
          console.error('[Store] 重命名对话失败:', errorText(error));
          if (task.loaded === false) {
            set({ historyNotice: `重命名对话失败：${errorText(error)}` });
          } else {
            // The whole conversation, new title included, goes through the saver and its retries.
            changed(id);
          }
        }
      },

      retrySaves() {
        saver.retryNow();
      },

      saveBeforeLeaving() {
        return saver.sendWhileLeaving();
      },

      setTaskSearchQuery(text) {
        set(
          text.trim() === ''
            ? { taskSearchQuery: text, searchResults: null, searchTotal: 0, searchTotalExact: true }
            : { taskSearchQuery: text },
        );
      },

      getActiveTask() {
        const { tasks, activeTaskId } = get();
        return tasks.find((task) => task.id === activeTaskId);
      },

      addMessageToActive(message) {
        writeActiveMessages([...get().messages, message]);
      },

      updateMessageInActive(id, changes) {
        const { messages } = get();
        if (messages.some((message) => message.id === id)) {
          writeActiveMessages(messages.map((message) => (message.id === id ? { ...message, ...changes } : message)));
          return;
        }
        // The message belongs to a conversation the user switched away from
        // (an answer still arriving): update it there so the answer is not lost.
        const owner = get().tasks.find((task) => task.messages.some((message) => message.id === id));
        if (owner) {
          writeTaskMessages(
            owner.id,
            owner.messages.map((message) => (message.id === id ? { ...message, ...changes } : message)),
          );
        }
      },

      clearActiveMessages() {
        writeActiveMessages([]);
      },

      removeMessagesFrom(id) {
        const { messages } = get();
        const index = messages.findIndex((message) => message.id === id);
        if (index >= 0) writeActiveMessages(messages.slice(0, index));
      },

      setCurrentModel(id) {
        set({ currentModel: id });
      },
      setIsGenerating(flag) {
        set({ isGenerating: flag });
        // The answer is complete: what was batched goes out now.
        if (!flag) void saver.flushAll();
      },
      setSelectedSkill(id) {
        set({ selectedSkill: id });
      },
      toggleSidebar() {
        set((state) => ({ sidebarOpen: !state.sidebarOpen }));
      },
      setActiveTab(id) {
        set({ activeTab: id });
      },

      async addCustomModel(fields) {
        const saved = await commands.saveEndpoint({
          name: fields.name,
          baseUrl: fields.apiBase,
          model: fields.model,
          ...(fields.apiKey ? { apiKey: fields.apiKey } : {}),
        });
        if (saved.keySource === 'memory') set({ secretsInMemoryOnly: true });
        await get().refreshEndpoints();
        return saved.id;
      },

      async removeCustomModel(id) {
        if (get().activeModelId === id) {
          set({ activeModelId: null });
          removeKey(STORAGE_KEYS.activeModelId);
        }
        try {
          await commands.deleteEndpoint(id);
        } catch (error) {
          console.error('[Store] 删除模型失败:', errorText(error));
        }
        await get().refreshEndpoints();
      },

      async refreshEndpoints() {
        try {
          const endpoints = await commands.listEndpoints();
          set({
            endpoints,
            endpointsError: null,
            customModels: customModelsOf(endpoints),
            ...(endpoints.some((endpoint) => endpoint.keySource === 'memory') ? { secretsInMemoryOnly: true } : {}),
          });
        } catch (error) {
          console.error('[Store] 读取模型配置失败:', errorText(error));
          set({ endpointsError: errorText(error) });
        }
      },

      async loadEndpoints() {
        // Models of the old dialog lived only in browser storage; each moves
        // with the key the keyring still holds under its old id.
        const legacy = loadCustomModels();
        let remaining = legacy;
        for (const model of legacy) {
          try {
            const saved = await commands.saveEndpoint({
              name: model.name || model.model || '自定义模型',
              baseUrl: model.apiBase || LEGACY_DEFAULT_BASE,
              model: model.model || 'custom',
              legacyKeyId: model.id,
            });
            remaining = remaining.filter((entry) => entry.id !== model.id);
            if (get().activeModelId === model.id) get().setActiveModel(saved.id);
          } catch (error) {
            console.error('[Store] 迁移自定义模型失败:', errorText(error));
          }
        }
        if (legacy.length > 0) {
          if (remaining.length === 0) removeKey(STORAGE_KEYS.customModels);
          else writeText(STORAGE_KEYS.customModels, JSON.stringify(remaining.map(({ apiKey: _key, ...rest }) => rest)));
        }
        await get().refreshEndpoints();
      },

      openModelSettings(endpointId) {
        set({ settingsFocus: endpointId, ...(endpointId ? { activeTab: 'settings' } : {}) });
      },

      setActiveModel(id) {
        writeText(STORAGE_KEYS.activeModelId, id ?? '');
        set({ activeModelId: id });
      },

      updateWechatConfig(changes) {
        const wechatConfig = { ...get().wechatConfig, ...changes };
        set({ wechatConfig });
        saveWechatConfig(wechatConfig);
      },

      updateFeishuConfig(changes) {
        const feishuConfig = { ...get().feishuConfig, ...changes };
        set({ feishuConfig });
        saveFeishuConfig(feishuConfig);
        if (changes.appSecret !== undefined) {
          if (changes.appSecret) saveSecret(FEISHU_SECRET_KEY, changes.appSecret);
          else deleteSecret(FEISHU_SECRET_KEY);
        }
      },

      testWechatConnection: () => testWebhook('wechat'),

      testFeishuConnection: () => testWebhook('feishu'),

      setPendingExpertGreeting(text) {
        set({ pendingExpertGreeting: text });
      },

      takePendingExpertGreeting: () => takeOnce('pendingExpertGreeting'),

      setConversationExpert(expert) {
        set((state) =>
          state.activeTaskId === null
            ? { draftExpert: expert }
            : { tasks: state.tasks.map((task) => (task.id === state.activeTaskId ? { ...task, expert } : task)) },
        );
      },

      setPendingChatInput(text) {
        set({ pendingChatInput: text });
      },

      takePendingChatInput: () => takeOnce('pendingChatInput'),

      getActiveExpert() {
        const { activeTaskId, draftExpert } = get();
        if (activeTaskId === null) return draftExpert;
        return get().getActiveTask()?.expert ?? null;
      },
    };
  });
}

export const useAppStore = createAppStore();
