// Who is signed in: the account, the machine's user id and the nickname.
import type { StateCreator } from 'zustand';
import * as commands from '../lib/commands';
import { errorText } from '../lib/errors';
import type { AppStore } from './appStore';
import { newUserId } from './ids';
import { STORAGE_KEYS, readText, writeText } from './persistence';

export interface SessionSlice {
  isAuthenticated: boolean;
  userEmail: string;
  userName: string;
  userId: string;
  login(email: string, password?: string): Promise<void>;
  setBackendAuth(name: string, id: string): Promise<void>;
  logout(): void;
  updateUserName(name: string): void;
}

/** The id of this machine's user, created once and kept in browser storage. */
function machineUserId(): string {
  const stored = readText(STORAGE_KEYS.userId);
  if (stored) return stored;
  const id = newUserId();
  writeText(STORAGE_KEYS.userId, id);
  return id;
}

export const createSessionSlice: StateCreator<AppStore, [], [], SessionSlice> = (set, get) => {
  const signedIn = () => {
    void get().loadConversations();
    void get().loadStoreProfile();
  };

  return {
    isAuthenticated: false,
    userEmail: '',
    userName: readText(STORAGE_KEYS.userName) ?? '',
    userId: machineUserId(),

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
      const leaving = get().leaveAccount();
      set({ isAuthenticated: false, userEmail: '', storeProfile: undefined });
      void leaving.then(() => commands.logout().catch((error) => console.error('[Store] 后端logout调用失败:', error)));
    },

    updateUserName(name) {
      writeText(STORAGE_KEYS.userName, name);
      set({ userName: name });
    },
  };
};
