// The question being asked in the open conversation: its messages as they
// change, whether an answer is arriving, and the skill chosen for it.
import type { StateCreator } from 'zustand';
import type { AppStore } from './appStore';
import type { UiMessage } from './types';

export interface ChatSlice {
  isGenerating: boolean;
  selectedSkill: string | null;
  /** The chosen skill's name as the library shows it ("菜单工程分析"), for the chip. */
  selectedSkillName: string | null;

  addMessageToActive(message: UiMessage): void;
  updateMessageInActive(id: string, changes: Partial<UiMessage>): void;
  /** Removes the message with this id and every message after it. */
  removeMessagesFrom(id: string): void;
  setIsGenerating(flag: boolean): void;
  setSelectedSkill(id: string | null, name?: string | null): void;
}

export const createChatSlice: StateCreator<AppStore, [], [], ChatSlice> = (set, get) => {
  // Keeps `messages` and the open conversation's copy in step.
  const writeActiveMessages = (messages: UiMessage[]) => {
    const { activeConversationId, conversations } = get();
    if (activeConversationId && conversations.some((conversation) => conversation.id === activeConversationId)) {
      get().writeConversationMessages(activeConversationId, messages);
    } else {
      set({ messages });
    }
  };

  return {
    isGenerating: false,
    selectedSkill: null,
    selectedSkillName: null,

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
      const owner = get().conversations.find((conversation) =>
        conversation.messages.some((message) => message.id === id),
      );
      if (owner) {
        get().writeConversationMessages(
          owner.id,
          owner.messages.map((message) => (message.id === id ? { ...message, ...changes } : message)),
        );
      }
    },

    removeMessagesFrom(id) {
      const { messages } = get();
      const index = messages.findIndex((message) => message.id === id);
      if (index >= 0) writeActiveMessages(messages.slice(0, index));
    },

    setIsGenerating(flag) {
      set({ isGenerating: flag });
      // The answer is complete: what was batched goes out now.
      if (!flag) void get().flushSaves();
    },

    setSelectedSkill(id, name = null) {
      set({ selectedSkill: id, selectedSkillName: id ? name : null });
    },
  };
};
