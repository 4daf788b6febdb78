// What Settings keeps besides the models: the owner's work groups, the
// account's store profile, and whether secrets outlive this run.
import type { StateCreator } from 'zustand';
import * as commands from '../lib/commands';
import { errorText } from '../lib/errors';
import type { AppStore } from './appStore';
import { STORAGE_KEYS, loadLegacyWebhooks, removeKey } from './persistence';

export interface SettingsSlice {
  /** The owner's work groups; null until the back end has answered. */
  groups: commands.Group[] | null;
  /** Why the groups could not be read, shown in Settings. */
  groupsError: string | null;
  /** The account's store profile (我的门店): undefined until read, null when none is kept. */
  storeProfile: commands.StoreProfile | null | undefined;
  /**
   * True once the back end reported that no system keyring is available, so
   * secrets entered in this run live in memory only and are gone after a restart.
   */
  secretsInMemoryOnly: boolean;

  /** Moves the old settings tabs' addresses to the back end (once), then reads the groups. */
  loadGroups(): Promise<void>;
  refreshGroups(): Promise<void>;
  /** Reads the account's store profile from the back end. */
  loadStoreProfile(): Promise<void>;
  /** Saves it; rejects with the back end's Chinese error. */
  saveStoreProfile(profile: commands.StoreProfile): Promise<void>;
}

/** Keyring entry where the old Feishu tab could keep an app secret; it goes when the tab's address moves. */
const LEGACY_FEISHU_SECRET_KEY = STORAGE_KEYS.feishuConfig;

export const createSettingsSlice: StateCreator<AppStore, [], [], SettingsSlice> = (set, get) => ({
  groups: null,
  groupsError: null,
  storeProfile: undefined,
  secretsInMemoryOnly: false,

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
});
