export { useAppStore, createAppStore, WEBHOOK_TEST_MESSAGE } from './appStore';
export { STORAGE_KEYS } from './persistence';
export { newMessageId, expertGreetingId } from './ids';
export type {
  AppStore,
  AppStoreState,
  AppStoreActions,
  Task,
  UiMessage,
  ThinkingStep,
  CustomModel,
  CustomModelFields,
  WechatConfig,
  FeishuConfig,
} from './types';
