export { useAppStore, createAppStore } from './appStore';
export { STORAGE_KEYS } from './persistence';
export { newMessageId, expertGreetingId, isExpertGreeting } from './ids';
export type { Conversation, UiMessage, ThinkingStep, PendingDeletion } from './types';
export type { Page, SettingsTab } from './navigationSlice';
