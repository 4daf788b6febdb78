// The records the page's store holds: conversations and their messages.
import type { Attachment } from '../lib/commands';

export interface ThinkingStep {
  stepType: string;
  title: string;
  content: string;
  icon: string;
  durationMs: number;
  /** What the step carries for the page to draw (a menu analysis); checked before use. */
  data?: unknown;
}

export interface UiMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: Date;
  thinkingSteps?: ThinkingStep[];
  isThinkingComplete?: boolean;
  skillName?: string;
  tokensUsed?: number;
  /** Ids of the calculators the model ran for this answer (for instance "cost-calculator"). */
  toolsUsed?: string[];
  /** The model's reasoning, shown folded; never copied, rated or sent back. */
  reasoning?: string | null;
  /** The model id the answer was asked of. */
  model?: string | null;
  rating?: 'positive' | 'negative' | null;
  /** The answer is still arriving. */
  isStreaming?: boolean;
  /** The owner stopped the answer; its text so far is kept. */
  stopped?: boolean;
  /** The answer ended early (connection lost, length limit); why, in words for the owner. Its text so far is kept. */
  cut?: string;
  /** The question failed; `content` holds the error line. */
  isError?: boolean;
  /** The kind of that failure, as the back end named it. */
  errorCode?: string;
  /** A fixed offline reply (no key for the model). */
  isOffline?: boolean;
  /** Files the question carried (kept by the back end; chips on the message). */
  attachments?: Attachment[];
}

/** A conversation. The back end keeps it; the page holds the pages loaded so far. */
export interface Conversation {
  id: string;
  title: string;
  createdAt: Date;
  /** Time of the last change; the list is newest first by it. */
  updatedAt?: Date;
  messages: UiMessage[];
  /** Number of messages, known before the messages themselves are fetched. */
  messageCount?: number;
  /** False for a sidebar row whose messages have not been fetched yet. */
  loaded?: boolean;
  /** The expert the conversation was started with; every question of it names the expert. */
  expert?: ConversationExpert;
}

/** What a conversation keeps of its expert: the id the back end knows, and what the header shows. */
export interface ConversationExpert {
  id: string;
  name: string;
  avatar: string;
  color: string;
}

/**
 * A conversation removed from the list ('delete'), or emptied by "清空对话"
 * ('clear'), that can still be brought back. `conversation` is the conversation as it
 * was; the back end keeps it unchanged until the undo time ends.
 */
export interface PendingDeletion {
  kind: 'delete' | 'clear';
  conversation: Conversation;
  index: number;
}
