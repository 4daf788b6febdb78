export { useAppStore, createAppStore } from './appStore';
export { STORAGE_KEYS } from './persistence';
export { newMessageId, expertGreetingId, isExpertGreeting } from './ids';
export type {
  AppStore,
  AppStoreState,
  AppStoreActions,
  Task,
  ConversationExpert,
  UiMessage,
  ThinkingStep,
  CustomModel,
  CustomModelFields,
  PendingDeletion,
} from './types';
