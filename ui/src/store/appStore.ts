// The page's one store, put together from slices, each over its own concern.
import { create } from 'zustand';
import { createChatSlice, type ChatSlice } from './chatSlice';
import { createConversationSlice, type ConversationSlice } from './conversationSlice';
import { createModelsSlice, type ModelsSlice } from './modelsSlice';
import { createNavigationSlice, type NavigationSlice } from './navigationSlice';
import { createSessionSlice, type SessionSlice } from './sessionSlice';
import { createSettingsSlice, type SettingsSlice } from './settingsSlice';

export type AppStore = SessionSlice & ConversationSlice & ChatSlice & ModelsSlice & SettingsSlice & NavigationSlice;

/** Builds a store from what browser storage holds now. The page uses one: `useAppStore`. */
export function createAppStore() {
  return create<AppStore>()((...slice) => ({
    ...createSessionSlice(...slice),
    ...createConversationSlice(...slice),
    ...createChatSlice(...slice),
    ...createModelsSlice(...slice),
    ...createSettingsSlice(...slice),
    ...createNavigationSlice(...slice),
  }));
}

export const useAppStore = createAppStore();
