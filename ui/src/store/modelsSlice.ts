// The chosen model and the endpoints the back end keeps (built-in and the
// owner's own), with the move of models the old browser-only dialog kept.
import type { StateCreator } from 'zustand';
import * as commands from '../lib/commands';
import { errorText } from '../lib/errors';
import { AUTO_MODEL_ID, BUILTIN_MODELS, autoEndpoint, modelIdForEndpoint } from '../utils/models';
import type { AppStore } from './appStore';
import { STORAGE_KEYS, loadActiveModelId, loadCustomModels, removeKey, writeText } from './persistence';

/** An owner's own model: a custom endpoint of the back end, as the page lists it. */
export interface CustomModel {
  /** The endpoint's id, which is also the model id the chat sends. */
  id: string;
  name: string;
  /** Only while entering it: the back end keeps the key in the system keyring; the page never gets it back. */
  apiKey: string;
  apiBase: string;
  model: string;
  provider?: string;
  maxTokens?: number;
  temperature?: number;
  isActive?: boolean;
}

export type CustomModelFields = Omit<CustomModel, 'id'>;

export interface ModelsSlice {
  /**
   * The chosen model, the one source of truth: what the picker marks, what
   * Settings shows and where every question goes ('auto', a built-in id or a
   * custom endpoint's id).
   */
  currentModel: string;
  /** The owner's custom endpoints (from `endpoints`). */
  customModels: CustomModel[];
  /** `currentModel` when it is a custom model, else null; kept in browser storage. */
  activeModelId: string | null;
  /** Every endpoint with its key state; null until the back end has answered. */
  endpoints: commands.Endpoint[] | null;
  /** Why the endpoints could not be read (a damaged settings file), shown in Settings. */
  endpointsError: string | null;
  /** Told once: the model settings file was damaged and set aside (where it went). */
  endpointsNotice: string | null;

  /** Chooses the model every question goes to. */
  setCurrentModel(id: string): void;
  /** "自动模式": on chooses 'auto'; off keeps the model "Auto" was using. */
  setAutoMode(on: boolean): void;
  /** Chooses a custom model; null leaves a chosen custom model for "Auto". */
  setActiveModel(id: string | null): void;
  /** Saves a custom endpoint in the back end; resolves with its id. */
  addCustomModel(fields: CustomModelFields): Promise<string>;
  removeCustomModel(id: string): Promise<void>;
  /** Moves models of the old browser-only dialog to the back end (once), then reads the endpoints. */
  loadEndpoints(): Promise<void>;
  refreshEndpoints(): Promise<void>;
}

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

export const createModelsSlice: StateCreator<AppStore, [], [], ModelsSlice> = (set, get) => {
  // The one place the chosen model changes: `activeModelId` always names
  // the chosen model when it is a custom one, so every screen agrees.
  const chooseModel = (id: string) => {
    const custom = isCustomModelId(id) ? id : null;
    writeText(STORAGE_KEYS.activeModelId, custom ?? '');
    set({ currentModel: id, activeModelId: custom });
  };

  // One chosen model: a custom one chosen before is chosen again.
  const activeModelId = loadActiveModelId();

  return {
    currentModel: activeModelId ?? DEFAULT_MODEL,
    customModels: [],
    activeModelId,
    endpoints: null,
    endpointsError: null,
    endpointsNotice: null,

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

    setActiveModel(id) {
      if (id) chooseModel(id);
      else if (get().activeModelId) chooseModel(AUTO_MODEL_ID);
      else writeText(STORAGE_KEYS.activeModelId, '');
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
  };
};
