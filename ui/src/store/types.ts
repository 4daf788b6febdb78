import type { Endpoint } from '../lib/commands';

// The page's shared state: conversations, the chosen model, custom models and
// the two webhook integrations.
import type { ConversationSummary } from '../lib/commands';

export interface ThinkingStep {
  stepType: string;
  title: string;
  content: string;
  icon: string;
  durationMs: number;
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
  /** The question failed; `content` holds the error line. */
  isError?: boolean;
  /** The kind of that failure, as the back end named it. */
  errorCode?: string;
  /** A fixed offline reply (no key for the model). */
  isOffline?: boolean;
}

/** A conversation. The back end keeps it; the page holds the pages loaded so far. */
export interface Task {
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

/** A conversation removed from the list that can still be brought back. */
export interface PendingDeletion {
  task: Task;
  index: number;
}

/** An owner's own model: a custom endpoint of the back end, as the page lists it. */
export interface CustomModel {
  /** The endpoint's id, which is also the model id the chat sends. */
  id: string;
  name: string;
  /** Only while entering it: the back end keeps the key in the system keyring; the page never gets it back. */
  apiKey: string;
  apiBase: string;
  model: string;
  provider?: string;
  maxTokens?: number;
  temperature?: number;
  isActive?: boolean;
}

export type CustomModelFields = Omit<CustomModel, 'id'>;

export interface WechatConfig {
  enabled: boolean;
  webhookUrl: string;
  appId: string;
  corpId: string;
  agentId: string;
  lastConnected?: string;
}

export interface FeishuConfig {
  enabled: boolean;
  webhookUrl: string;
  appId: string;
  /** Held in memory only; kept in the system keyring, never in browser storage. */
  appSecret: string;
  lastConnected?: string;
}

/** The answer of a webhook connection test; `message` says what happened, in the owner's words. */
export interface WebhookTestResult {
  ok: boolean;
  message: string;
}

export interface AppStoreState {
  isAuthenticated: boolean;
  userEmail: string;
  userName: string;
  userId: string;
  isBetaUser: boolean;
  tasks: Task[];
  activeTaskId: string | null;
  taskSearchQuery: string;
  /** Working copy of the active task's messages. */
  messages: UiMessage[];
  selectedSkill: string | null;
  currentModel: string;
  isGenerating: boolean;
  sidebarOpen: boolean;
  activeTab: string;
  /** The owner's custom endpoints (from `endpoints`). */
  customModels: CustomModel[];
  activeModelId: string | null;
  /** Every endpoint with its key state; null until the back end has answered. */
  endpoints: Endpoint[] | null;
  /** Why the endpoints could not be read (a damaged settings file), shown in Settings. */
  endpointsError: string | null;
  /** The endpoint the settings screen should open at, set by "去设置". */
  settingsFocus: string | null;
  wechatConfig: WechatConfig;
  feishuConfig: FeishuConfig;
  /** Greeting of the expert chosen in the experts centre, taken once by the chat view. */
  pendingExpertGreeting: string | null;
  /** Expert chosen while no conversation was open; the next conversation created takes it. */
  draftExpert: ConversationExpert | null;
  /** Text another page put into the chat's input box (a tool result), taken once by the chat view. */
  pendingChatInput: string | null;
  /**
   * True once the back end reported that no system keyring is available, so
   * secrets entered in this run live in memory only and are gone after a restart.
   */
  secretsInMemoryOnly: boolean;

  /** How many conversations the account has in the back end. */
  taskTotal: number;
  /** Matches of the sidebar search from the back end; null without a search. */
  searchResults: ConversationSummary[] | null;
  searchTotal: number;
  /** False when the back end estimated the total (a frequent word: the search stopped after the page). */
  searchTotalExact: boolean;
  /** A conversation whose messages are being fetched. */
  loadingTaskId: string | null;
  /** The last deleted conversation during its undo time. */
  pendingDeletion: PendingDeletion | null;
  /** A problem with saving or loading conversations, shown until it is solved. */
  historyNotice: string | null;
}

export interface AppStoreActions {
  login(email: string, password?: string): Promise<void>;
  setBackendAuth(name: string, id: string): Promise<void>;
  logout(): void;
  updateUserName(name: string): void;

  createTask(title: string): string;
  deleteTask(id: string): void;
  switchTask(id: string): void;
  setTaskSearchQuery(text: string): void;
  getActiveTask(): Task | undefined;
  addMessageToActive(message: UiMessage): void;
  updateMessageInActive(id: string, changes: Partial<UiMessage>): void;
  clearActiveMessages(): void;
  /** Removes the message with this id and every message after it. */
  removeMessagesFrom(id: string): void;

  setCurrentModel(id: string): void;
  setIsGenerating(flag: boolean): void;
  setSelectedSkill(id: string | null): void;
  toggleSidebar(): void;
  setActiveTab(id: string): void;

  /** Saves a custom endpoint in the back end; resolves with its id. */
  addCustomModel(fields: CustomModelFields): Promise<string>;
  removeCustomModel(id: string): Promise<void>;
  /** Moves models of the old browser-only dialog to the back end (once), then reads the endpoints. */
  loadEndpoints(): Promise<void>;
  refreshEndpoints(): Promise<void>;
  openModelSettings(endpointId: string | null): void;
  setActiveModel(id: string | null): void;

  updateWechatConfig(changes: Partial<WechatConfig>): void;
  updateFeishuConfig(changes: Partial<FeishuConfig>): void;
  testWechatConnection(): Promise<WebhookTestResult>;
  testFeishuConnection(): Promise<WebhookTestResult>;

  /** Fetches the first page of the account's conversations (at sign-in). */
  loadConversations(): Promise<void>;
  loadMoreConversations(): Promise<void>;
  /** Asks the back end for the conversations matching the sidebar search. */
  searchConversations(query: string): Promise<void>;
  loadMoreSearchResults(): Promise<void>;
  /** Opens a conversation, fetching its messages when needed. */
  openConversation(id: string): Promise<void>;
  renameTask(id: string, title: string): Promise<void>;
  undoDeleteTask(): void;
  /** Saves again every conversation whose save failed. */
  retrySaves(): void;
  /** The page is going away: sends every unsaved change now; true when one may not outlive the page. */
  saveBeforeLeaving(): boolean;

  setPendingExpertGreeting(text: string | null): void;
  /** Returns the pending greeting and clears it. */
  takePendingExpertGreeting(): string | null;
  /** Makes the open conversation (or the next one created) the expert's. */
  setConversationExpert(expert: ConversationExpert): void;
  /** The expert of the open conversation, if any. */
  getActiveExpert(): ConversationExpert | null;
  setPendingChatInput(text: string | null): void;
  /** Returns the text for the chat's input box and clears it. */
  takePendingChatInput(): string | null;
}

export type AppStore = AppStoreState & AppStoreActions;
