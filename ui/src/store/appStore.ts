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
import { AUTO_MODEL_ID, BUILTIN_MODELS, autoEndpoint, modelIdForEndpoint } from '../utils/models';
import {
  STORAGE_KEYS,
  loadActiveModelId,
  loadCustomModels,
  loadLegacyWebhooks,
  readText,
  removeKey,
  writeText,
} from './persistence';
import type { AppStore, AppStoreState, CustomModel, Task, UiMessage } from './types';
import { errorText } from '../lib/errors';

/** The model a start begins with when no model of the owner's own was chosen. */
const DEFAULT_MODEL = 'deepseek-v3';

/** A custom endpoint's id (or an old dialog's record id): anything but "Auto" and the built-in ids. */
const isCustomModelId = (id: string) => id !== AUTO_MODEL_ID && !BUILTIN_MODELS.some((model) => model.id === id);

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

/** Keyring entry where the old Feishu tab could keep an app secret; it goes when the tab's address moves. */
const LEGACY_FEISHU_SECRET_KEY = STORAGE_KEYS.feishuConfig;

/** The id of this machine's user, created once and kept in browser storage. */
function machineUserId(): string {
  const stored = readText(STORAGE_KEYS.userId);
  if (stored) return stored;
  const id = newUserId();
  writeText(STORAGE_KEYS.userId, id);
  return id;
}

function initialState(): AppStoreState {
  // One chosen model: a custom one chosen before is chosen again.
  const activeModelId = loadActiveModelId();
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
    selectedSkillName: null,
    currentModel: activeModelId ?? DEFAULT_MODEL,
    isGenerating: false,
    sidebarOpen: false,
    activeTab: 'chat',
    customModels: [],
    activeModelId,
    endpoints: null,
    endpointsError: null,
    endpointsNotice: null,
    settingsFocus: null,
    settingsPickModel: false,
    groups: null,
    groupsError: null,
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
    storeProfile: undefined,
    settingsTabRequest: null,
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
  storeProfile: undefined,
} satisfies Partial<AppStoreState>;

/** Newest first, as the back end lists them. */
function byNewest(a: Task, b: Task): number {
  return (b.updatedAt?.getTime() ?? b.createdAt.getTime()) - (a.updatedAt?.getTime() ?? a.createdAt.getTime());
}

const SAVE_FAILED_PREFIX = '对话未能保存：';

/** Builds a store from what browser storage holds now. The page uses one: `useAppStore`. */
export function createAppStore() {
  return create<AppStore>()((set, get) => {
    const saver = createSaver({
      snapshot(id) {
        const task = get().tasks.find((candidate) => candidate.id === id);
        // A row whose messages were never fetched must not overwrite them, nor
        // may an emptied conversation while its undo time runs.
        const clearing = get().pendingDeletion;
        if (clearing?.kind === 'clear' && clearing.task.id === id) return null;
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
    const takeOnce = (key: 'pendingExpertGreeting' | 'pendingChatInput' | 'settingsTabRequest') => {
      const value = get()[key];
      if (value !== null) set({ [key]: null });
      return value;
    };

    // Replaces a task's messages, moves it to the top (it is the newest) and saves it.
    const writeTaskMessages = (id: string, messages: UiMessage[]) => {
      // A new message in an emptied conversation ends its undo time.
      const clearing = get().pendingDeletion;
      if (clearing?.kind === 'clear' && clearing.task.id === id) {
        clearTimeout(deletionTimer);
        deletionTimer = undefined;
        set({ pendingDeletion: null });
      }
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
      if (pending.kind === 'clear') {
        // The emptied conversation is saved only now.
        changed(pending.task.id);
        return;
      }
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

    // The one place the chosen model changes: `activeModelId` always names
    // the chosen model when it is a custom one, so every screen agrees.
    const chooseModel = (id: string) => {
      const custom = isCustomModelId(id) ? id : null;
      writeText(STORAGE_KEYS.activeModelId, custom ?? '');
      set({ currentModel: id, activeModelId: custom });
    };

    const signedIn = () => {
      void get().loadConversations();
      void get().loadStoreProfile();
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
        // A nickname the owner chose wins over the account's name; "user", the
        // name of the account made at first start, is no name to show.
        const storedName = readText(STORAGE_KEYS.userName);
        const accountName = name === 'user' ? '' : name;
        set({ isAuthenticated: true, userName: storedName || accountName, userId: id || machineUserId() });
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

      startBlankConversation() {
        set({ activeTaskId: null, messages: [] });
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
            pendingDeletion: { kind: 'delete' as const, task, index },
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
        if (pending.kind === 'clear') {
          // The back end still holds these messages: nothing to save.
          const { id, messages } = pending.task;
          set((state) => ({
            tasks: state.tasks.map((task) =>
              task.id === id ? { ...task, messages, messageCount: messages.length } : task,
            ),
            ...(state.activeTaskId === id ? { messages } : {}),
            pendingDeletion: null,
          }));
          return;
        }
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
        const task = get().getActiveTask();
        if (!task) {
          set({ messages: [] });
          return;
        }
        // Messages still on their way cannot be emptied yet.
        if (task.loaded === false || task.messages.length === 0) return;
        // Only one conversation waits for its undo at a time.
        void finishPendingDeletion();
        const index = get().tasks.findIndex((candidate) => candidate.id === task.id);
        set((state) => ({
          tasks: state.tasks.map((candidate) =>
            candidate.id === task.id ? { ...candidate, messages: [], messageCount: 0 } : candidate,
          ),
          messages: [],
          pendingDeletion: { kind: 'clear', task, index },
        }));
        deletionTimer = setTimeout(() => void finishPendingDeletion(), UNDO_DELETE_MS);
      },

      removeMessagesFrom(id) {
        const { messages } = get();
        const index = messages.findIndex((message) => message.id === id);
        if (index >= 0) writeActiveMessages(messages.slice(0, index));
      },

      setCurrentModel(id) {
        chooseModel(id);
      },

      setAutoMode(on) {
        if (on) {
          chooseModel(AUTO_MODEL_ID);
          return;
        }
        if (get().currentModel !== AUTO_MODEL_ID) return;
        // Off keeps the model "Auto" was using, now chosen for good.
        const { endpoints } = get();
        const picked = endpoints ? autoEndpoint(endpoints) : undefined;
        chooseModel(picked ? modelIdForEndpoint(picked) : DEFAULT_MODEL);
      },
      setIsGenerating(flag) {
        set({ isGenerating: flag });
        // The answer is complete: what was batched goes out now.
        if (!flag) void saver.flushAll();
      },
      setSelectedSkill(id, name = null) {
        set({ selectedSkill: id, selectedSkillName: id ? name : null });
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
          // "Auto" answers from then on, with a model that has a key.
          set({ currentModel: AUTO_MODEL_ID, activeModelId: null });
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
          // A chosen model that no longer exists (removed elsewhere) gives way to the default.
          const { activeModelId } = get();
          const legacyRecord = activeModelId?.startsWith('custom_');
          if (activeModelId && !legacyRecord && !endpoints.some((endpoint) => endpoint.id === activeModelId)) {
            chooseModel(DEFAULT_MODEL);
          }
        } catch (error) {
          console.error('[Store] 读取模型配置失败:', errorText(error));
          set({ endpointsError: errorText(error) });
        }
        // A damaged settings file is set aside when it is read; the owner hears of it once.
        void commands
          .takeEndpointsNotice()
          .then((notice) => {
            if (typeof notice === 'string' && notice) set({ endpointsNotice: notice });
          })
          .catch(() => {});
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
        // Said before anything is typed: without a keyring, keys saved last time are gone.
        commands
          .keyringStatus()
          .then((status) => {
            if (status && status.persistent === false) set({ secretsInMemoryOnly: true });
          })
          .catch((error) => console.error('[Store] 查询密钥环失败:', errorText(error)));
        if (legacy.length > 0) {
          if (remaining.length === 0) removeKey(STORAGE_KEYS.customModels);
          else writeText(STORAGE_KEYS.customModels, JSON.stringify(remaining.map(({ apiKey: _key, ...rest }) => rest)));
        }
        await get().refreshEndpoints();
      },

      openModelSettings(endpointId, options) {
        set({
          settingsFocus: endpointId,
          settingsPickModel: options?.pickModel ?? false,
          ...(endpointId ? { activeTab: 'settings' } : {}),
        });
      },

      async loadStoreProfile() {
        try {
          set({ storeProfile: await commands.getStoreProfile() });
        } catch (error) {
          console.error('[Store] 读取门店信息失败:', errorText(error));
        }
      },

      async saveStoreProfile(profile) {
        const saved = await commands.saveStoreProfile(profile);
        set({ storeProfile: Object.keys(saved).length > 0 ? saved : null });
      },

      openStoreProfile() {
        set({ settingsTabRequest: 'store', activeTab: 'settings' });
      },

      takeSettingsTabRequest: () => takeOnce('settingsTabRequest'),

      setActiveModel(id) {
        if (id) chooseModel(id);
        else if (get().activeModelId) chooseModel(AUTO_MODEL_ID);
        else writeText(STORAGE_KEYS.activeModelId, '');
      },

      async refreshGroups() {
        try {
          const groups = await commands.listGroups();
          set({
            groups,
            groupsError: null,
            ...(groups.some((group) => group.storage === 'memory') ? { secretsInMemoryOnly: true } : {}),
          });
        } catch (error) {
          console.error('[Store] 读取群列表失败:', errorText(error));
          set({ groupsError: errorText(error) });
        }
      },

      async loadGroups() {
        // The old settings tabs kept their addresses in browser storage; each
        // moves once (the back end folds a repeated address into its group).
        for (const legacy of loadLegacyWebhooks()) {
          try {
            await commands.saveGroup(legacy.group);
            removeKey(legacy.storageKey);
            if (legacy.storageKey === LEGACY_FEISHU_SECRET_KEY) {
              await commands.deleteSecret(LEGACY_FEISHU_SECRET_KEY).catch(() => undefined);
            }
          } catch (error) {
            console.error('[Store] 迁移群机器人地址失败:', errorText(error));
          }
        }
        await get().refreshGroups();
      },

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
