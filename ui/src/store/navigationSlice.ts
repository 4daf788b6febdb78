// Which page the signed-in screen shows, and what a page that sends the owner
// to another one asks of it: an intent the target screen takes once.
import type { StateCreator } from 'zustand';
import type { AppStore } from './appStore';

export type Page = 'chat' | 'experts' | 'skills' | 'tools' | 'learning' | 'settings';

export type SettingsTab = 'store' | 'models' | 'groups' | 'data' | 'about' | 'display';

export type Intent =
  /** An expert's greeting opens the conversation just started with the expert. */
  | { page: 'chat'; greeting: string }
  /** Text for the chat's input box (a tool's result), for the owner to add to and send. */
  | { page: 'chat'; input: string }
  /** A question to send at once (a follow-up offered under an answer). */
  | { page: 'chat'; question: string }
  /** A settings tab; on 模型配置, the endpoint to show and whether its model list opens. */
  | { page: 'settings'; tab: SettingsTab; endpointId?: string; pickModel?: boolean };

export type IntentFor<P extends Page> = Extract<Intent, { page: P }>;

export interface NavigationSlice {
  activeTab: Page;
  /** Sidebar shown over the page in a narrow window. */
  sidebarOpen: boolean;
  /** What the page last navigated to should do; null once taken. */
  intent: Intent | null;
  /** Shows a page, with what it should do when it is an intent. */
  navigate(to: Page | Intent): void;
  /** The intent for this page, handed over once. */
  takeIntent<P extends Page>(page: P): IntentFor<P> | null;
  toggleSidebar(): void;
}

export const createNavigationSlice: StateCreator<AppStore, [], [], NavigationSlice> = (set, get) => ({
  activeTab: 'chat',
  sidebarOpen: false,
  intent: null,

  navigate(to) {
    if (typeof to === 'string') set({ activeTab: to, intent: null });
    else set({ activeTab: to.page, intent: to });
  },

  takeIntent<P extends Page>(page: P) {
    const { intent } = get();
    if (intent?.page !== page) return null;
    set({ intent: null });
    return intent as IntentFor<P>;
  },

  toggleSidebar() {
    set((state) => ({ sidebarOpen: !state.sidebarOpen }));
  },
});
