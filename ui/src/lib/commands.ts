// One typed function per back-end command: argument and result types are
// declared here once, and every screen calls the back end through these.
import { invoke } from './ipc';

// ---- conversation history -------------------------------------------------

/** A thinking step as stored with an answer. */
export interface StoredThinkingStep {
  stepType: string;
  title: string;
  content: string;
  icon: string;
  durationMs: number;
}

/**
 * A message as the back end stores it. Members beyond the named ones (for
 * example `isThinkingComplete`, `toolsUsed`, `stopped`) are kept as sent.
 */
export interface StoredMessage {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  /** ISO 8601, as a JavaScript Date serialises. */
  timestamp: string;
  thinkingSteps?: StoredThinkingStep[];
  skillName?: string;
  tokensUsed?: number;
  reasoning?: string | null;
  model?: string | null;
  rating?: 'positive' | 'negative' | null;
  [member: string]: unknown;
}

export interface StoredConversation {
  id: string;
  title: string;
  createdAt: string;
  /** Set by the back end at each save. */
  updatedAt: string;
  /** The expert the conversation started with, if any. */
  expert?: string | null;
  skill?: string | null;
  messages: StoredMessage[];
}

/** What the page sends to be saved: the back end sets `updatedAt`. */
export type ConversationToSave = Omit<StoredConversation, 'updatedAt'>;

export interface ConversationSummary {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  messageCount: number;
  /** The matching text around the query; null without a query. */
  snippet: string | null;
}

export interface ConversationPage {
  total: number;
  items: ConversationSummary[];
}

export interface ImportCounts {
  added: number;
  updated: number;
  skipped: number;
}

export interface HistoryStatus {
  /** The folder holding history.db. */
  folder: string;
  file: string;
  available: boolean;
  /** Why history is off for this run, when it is. */
  problem: string | null;
}

/** The signed-in account's conversations, newest first; with a query, those matching it. */
export function listConversations(options: { query?: string; limit?: number; offset?: number } = {}) {
  return invoke<ConversationPage>('list_conversations', options);
}

export function getConversation(id: string) {
  return invoke<StoredConversation>('get_conversation', { id });
}

/** Creates or replaces the conversation with its whole message list. */
export function saveConversation(conversation: ConversationToSave) {
  return invoke<{ id: string; updatedAt: string }>('save_conversation', { conversation });
}

export function deleteConversation(id: string) {
  return invoke<null>('delete_conversation', { id });
}

export function renameConversation(id: string, title: string) {
  return invoke<{ id: string; title: string; updatedAt: string }>('rename_conversation', { id, title });
}

/** The conversation as a Markdown or JSON text. */
export function exportConversation(id: string, format: 'markdown' | 'json') {
  return invoke<string>('export_conversation', { id, format });
}

/** Every conversation of the account as one JSON text. */
export function exportAll() {
  return invoke<string>('export_all');
}

/** Merges an `exportAll` or `exportConversation` JSON text by id; refused whole when malformed. */
export function importConversations(json: string) {
  return invoke<ImportCounts>('import_conversations', { json });
}

export function historyStatus() {
  return invoke<HistoryStatus>('history_status');
}

// ---- files ------------------------------------------------------------------

/**
 * Desktop window only: asks where to save through the system's save dialog
 * and writes the text there. The chosen path, or null when the owner cancelled.
 */
export function saveTextFile(suggestedName: string, text: string) {
  return invoke<string | null>('save_text_file', { suggestedName, text });
}
