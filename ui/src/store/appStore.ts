import { create } from 'zustand';
import { invoke } from '../lib/ipc';
import { newCustomModelId, newTaskId, newUserId } from './ids';
import {
  STORAGE_KEYS,
  loadActiveModelId,
  loadCustomModels,
  loadFeishuConfig,
  loadWechatConfig,
  readText,
  removeKey,
  saveCustomModels,
  saveFeishuConfig,
  saveWechatConfig,
  writeText,
} from './persistence';
import type { AppStore, AppStoreState, Task, UiMessage } from './types';

/** Keyring entry of the Feishu bot's app secret. */
export const FEISHU_SECRET_KEY = STORAGE_KEYS.feishuConfig;

interface LoginReply {
  success: boolean;
  message?: string;
}

interface SaveSecretReply {
  persistent: boolean;
}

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
    customModels: loadCustomModels(),
    activeModelId: loadActiveModelId(),
    wechatConfig: loadWechatConfig(),
    feishuConfig: loadFeishuConfig(),
    pendingExpertGreeting: null,
    secretsInMemoryOnly: false,
  };
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Sends the integration's test message. The back end posts it, so the
 * window's content policy never has to admit webhook hosts; true for a 2xx answer.
 */
async function sendWebhookTest(platform: 'wechat' | 'feishu', webhookUrl: string): Promise<boolean> {
  try {
    return (await invoke<boolean>('send_webhook_test', { platform, webhookUrl })) === true;
  } catch (error) {
    console.error('[Store] 发送测试消息失败:', errorText(error));
    return false;
  }
}

/** Builds a store from what browser storage holds now. The page uses one: `useAppStore`. */
export function createAppStore() {
  return create<AppStore>()((set, get) => {
    // Keeps `messages` and the active task's copy in step.
    const writeActiveMessages = (messages: UiMessage[]) =>
      set((state) => ({
        messages,
        tasks: state.activeTaskId
          ? state.tasks.map((task) => (task.id === state.activeTaskId ? { ...task, messages } : task))
          : state.tasks,
      }));

    const saveSecret = (key: string, value: string) => {
      invoke<SaveSecretReply>('save_secret', { key, value })
        .then((reply) => {
          if (reply && reply.persistent === false) set({ secretsInMemoryOnly: true });
        })
        .catch((error) => console.error('[Store] 保存密钥失败:', errorText(error)));
    };
    const deleteSecret = (key: string) => {
      invoke('delete_secret', { key }).catch((error) => console.error('[Store] 删除密钥失败:', errorText(error)));
    };

    return {
      ...initialState(),

      async login(email, password) {
        let reply: LoginReply;
        try {
          reply = await invoke<LoginReply>('login', { request: { email, password: password ?? '' } });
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
      },

      async setBackendAuth(name, id) {
        set({ isAuthenticated: true, userName: name, userId: id || machineUserId() });
      },

      logout() {
        set({ isAuthenticated: false, userEmail: '', messages: [] });
        invoke('logout').catch((error) => console.error('[Store] 后端logout调用失败:', error));
      },

      updateUserName(name) {
        writeText(STORAGE_KEYS.userName, name);
        set({ userName: name });
      },

      createTask(title) {
        const task: Task = { id: newTaskId(), title, createdAt: new Date(), messages: [] };
        set((state) => ({ tasks: [task, ...state.tasks], activeTaskId: task.id, messages: [] }));
        return task.id;
      },

      deleteTask(id) {
        set((state) => {
          const tasks = state.tasks.filter((task) => task.id !== id);
          if (state.activeTaskId !== id) return { tasks };
          const next = tasks[0];
          return { tasks, activeTaskId: next?.id ?? null, messages: next ? next.messages : [] };
        });
      },

      switchTask(id) {
        const task = get().tasks.find((candidate) => candidate.id === id);
        if (!task) return;
        set({ activeTaskId: id, messages: task.messages ?? [] });
      },

      setTaskSearchQuery(text) {
        set({ taskSearchQuery: text });
      },

      getFilteredTasks() {
        const { tasks, taskSearchQuery } = get();
        if (taskSearchQuery.trim() === '') return tasks;
        const query = taskSearchQuery.toLowerCase();
        return tasks.filter(
          (task) =>
            task.title.toLowerCase().includes(query) ||
            task.messages.some((message) => message.content.toLowerCase().includes(query)),
        );
      },

      getActiveTask() {
        const { tasks, activeTaskId } = get();
        return tasks.find((task) => task.id === activeTaskId);
      },

      getActiveMessages() {
        return get().messages;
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
        set((state) => ({
          tasks: state.tasks.map((task) =>
            task.messages.some((message) => message.id === id)
              ? { ...task, messages: task.messages.map((message) => (message.id === id ? { ...message, ...changes } : message)) }
              : task,
          ),
        }));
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

      addCustomModel(fields) {
        const model = { ...fields, id: newCustomModelId() };
        const customModels = [...get().customModels, model];
        set({ customModels });
        saveCustomModels(customModels);
        if (model.apiKey) saveSecret(model.id, model.apiKey);
        return model.id;
      },

      removeCustomModel(id) {
        const customModels = get().customModels.filter((model) => model.id !== id);
        set({ customModels });
        saveCustomModels(customModels);
        if (get().activeModelId === id) {
          set({ activeModelId: null });
          removeKey(STORAGE_KEYS.activeModelId);
        }
        deleteSecret(id);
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

      async testWechatConnection() {
        const { webhookUrl } = get().wechatConfig;
        if (!webhookUrl) return false;
        const ok = await sendWebhookTest('wechat', webhookUrl);
        if (ok) get().updateWechatConfig({ lastConnected: new Date().toISOString() });
        return ok;
      },

      async testFeishuConnection() {
        const { webhookUrl } = get().feishuConfig;
        if (!webhookUrl) return false;
        const ok = await sendWebhookTest('feishu', webhookUrl);
        if (ok) get().updateFeishuConfig({ lastConnected: new Date().toISOString() });
        return ok;
      },

      setPendingExpertGreeting(text) {
        set({ pendingExpertGreeting: text });
      },

      takePendingExpertGreeting() {
        const greeting = get().pendingExpertGreeting;
        if (greeting !== null) set({ pendingExpertGreeting: null });
        return greeting;
      },
    };
  });
}

export const useAppStore = createAppStore();
