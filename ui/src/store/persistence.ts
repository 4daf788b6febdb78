// Browser storage of the page's settings. Every key begins with `koripan_`.
// Unreadable values count as absent; storage that refuses writes is ignored
// (the setting then lasts for this page only).
import type { CustomModel } from './modelsSlice';
import type { GroupChange } from '../lib/commands';

export const STORAGE_KEYS = {
  userId: 'koripan_user_id',
  userName: 'koripan_user_name',
  customModels: 'koripan_custom_models',
  activeModelId: 'koripan_active_model_id',
  wechatConfig: 'koripan_wechat_config',
  feishuConfig: 'koripan_feishu_config',
  storeProfileOffered: 'koripan_store_profile_offered',
} as const;

export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage full or disabled: the value lives in the store for this page.
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing to do.
  }
}

function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Custom models of the old browser-only dialog, without their keys, still waiting to move to the back end. */
export function loadCustomModels(): CustomModel[] {
  const stored = readJson(STORAGE_KEYS.customModels);
  if (!Array.isArray(stored)) return [];
  return stored
    .filter((entry): entry is Record<string, unknown> => isRecord(entry) && typeof entry.id === 'string')
    .map((entry) => ({
      ...entry,
      id: entry.id as string,
      name: typeof entry.name === 'string' ? entry.name : '',
      apiBase: typeof entry.apiBase === 'string' ? entry.apiBase : '',
      model: typeof entry.model === 'string' ? entry.model : '',
      apiKey: '',
    }));
}

export function loadActiveModelId(): string | null {
  const stored = readText(STORAGE_KEYS.activeModelId);
  return stored ? stored : null;
}

/** A webhook address the old settings tabs kept in browser storage, waiting to move to the back end. */
export interface LegacyWebhook {
  storageKey: string;
  group: GroupChange & { webhookUrl: string };
}

/** The old WeChat Work and Feishu tabs' addresses; empty or unreadable ones are not worth moving. */
export function loadLegacyWebhooks(): LegacyWebhook[] {
  const sources = [
    { storageKey: STORAGE_KEYS.wechatConfig, platform: 'wecom', name: '企业微信群' },
    { storageKey: STORAGE_KEYS.feishuConfig, platform: 'feishu', name: '飞书群' },
  ] as const;
  const found: LegacyWebhook[] = [];
  for (const { storageKey, platform, name } of sources) {
    const stored = readJson(storageKey);
    const webhookUrl = isRecord(stored) && typeof stored.webhookUrl === 'string' ? stored.webhookUrl.trim() : '';
    if (/^https?:\/\/\S+$/i.test(webhookUrl)) found.push({ storageKey, group: { platform, name, webhookUrl } });
    else removeKey(storageKey);
  }
  return found;
}
