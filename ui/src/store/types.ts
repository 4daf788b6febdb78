import type { Attachment, Endpoint, Group, StoreProfile } from '../lib/commands';

// The page's shared state: conversations, the chosen model, custom models and
// the owner's work groups.
import type { ConversationSummary } from '../lib/commands';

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

/**
 * A conversation removed from the list ('delete'), or emptied by "清空对话"
 * ('clear'), that can still be brought back. `task` is the conversation as it
 * was; the back end keeps it unchanged until the undo time ends.
 */
export interface PendingDeletion {
  kind: 'delete' | 'clear';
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
  /** The chosen skill's name as the library shows it ("菜单工程分析"), for the chip. */
  selectedSkillName: string | null;
  /**
   * The chosen model, the one source of truth: what the picker marks, what
   * Settings shows and where every question goes ('auto', a built-in id or a
   * custom endpoint's id).
   */
  currentModel: string;
  isGenerating: boolean;
  sidebarOpen: boolean;
  activeTab: string;
  /** The owner's custom endpoints (from `endpoints`). */
  customModels: CustomModel[];
  /** `currentModel` when it is a custom model, else null; kept in browser storage. */
  activeModelId: string | null;
  /** Every endpoint with its key state; null until the back end has answered. */
  endpoints: Endpoint[] | null;
  /** Why the endpoints could not be read (a damaged settings file), shown in Settings. */
  endpointsError: string | null;
  /** Told once: the model settings file was damaged and set aside (where it went). */
  endpointsNotice: string | null;
  /** The endpoint the settings screen should open at, set by "去设置". */
  settingsFocus: string | null;
  /** Whether that endpoint's card opens the provider's model list (an error named a model that is gone). */
  settingsPickModel: boolean;
  /** The owner's work groups; null until the back end has answered. */
  groups: Group[] | null;
  /** Why the groups could not be read, shown in Settings. */
  groupsError: string | null;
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
  /** The last deleted or emptied conversation during its undo time. */
  pendingDeletion: PendingDeletion | null;
  /** A problem with saving or loading conversations, shown until it is solved. */
  historyNotice: string | null;
  /** The account's store profile (我的门店): undefined until read, null when none is kept. */
  storeProfile: StoreProfile | null | undefined;
  /** The settings tab to open at next, set by a link from another page ("store"). */
  settingsTabRequest: string | null;
}

export interface AppStoreActions {
  login(email: string, password?: string): Promise<void>;
  setBackendAuth(name: string, id: string): Promise<void>;
  logout(): void;
  updateUserName(name: string): void;

  createTask(title: string): string;
  /** Shows an empty conversation that the next question (or `createTask`) starts; the open one stays in the list. */
  startBlankConversation(): void;
  deleteTask(id: string): void;
  switchTask(id: string): void;
  setTaskSearchQuery(text: string): void;
  getActiveTask(): Task | undefined;
  addMessageToActive(message: UiMessage): void;
  updateMessageInActive(id: string, changes: Partial<UiMessage>): void;
  /** Empties the open conversation, with the same undo time as a deletion. */
  clearActiveMessages(): void;
  /** Removes the message with this id and every message after it. */
  removeMessagesFrom(id: string): void;

  /** Chooses the model every question goes to. */
  setCurrentModel(id: string): void;
  /** "自动模式": on chooses 'auto'; off keeps the model "Auto" was using. */
  setAutoMode(on: boolean): void;
  setIsGenerating(flag: boolean): void;
  setSelectedSkill(id: string | null, name?: string | null): void;
  toggleSidebar(): void;
  setActiveTab(id: string): void;

  /** Saves a custom endpoint in the back end; resolves with its id. */
  addCustomModel(fields: CustomModelFields): Promise<string>;
  removeCustomModel(id: string): Promise<void>;
  /** Moves models of the old browser-only dialog to the back end (once), then reads the endpoints. */
  loadEndpoints(): Promise<void>;
  refreshEndpoints(): Promise<void>;
  openModelSettings(endpointId: string | null, options?: { pickModel?: boolean }): void;
  /** Reads the account's store profile from the back end. */
  loadStoreProfile(): Promise<void>;
  /** Saves it; rejects with the back end's Chinese error. */
  saveStoreProfile(profile: StoreProfile): Promise<void>;
  /** Opens Settings at the 我的门店 card. */
  openStoreProfile(): void;
  /** Returns the requested settings tab and clears it. */
  takeSettingsTabRequest(): string | null;
  /** Chooses a custom model; null leaves a chosen custom model for "Auto". */
  setActiveModel(id: string | null): void;

  /** Moves the old settings tabs' addresses to the back end (once), then reads the groups. */
  loadGroups(): Promise<void>;
  refreshGroups(): Promise<void>;

  /** Fetches the first page of the account's conversations (at sign-in). */
  loadConversations(): Promise<void>;
  loadMoreConversations(): Promise<void>;
  /** Asks the back end for the conversations matching the sidebar search. */
  searchConversations(query: string): Promise<void>;
  loadMoreSearchResults(): Promise<void>;
  /** Opens a conversation, fetching its messages when needed. */
  openConversation(id: string): Promise<void>;
  renameTask(id: string, title: string): Promise<void>;
  /** Brings back the conversation deleted or emptied last, during its undo time. */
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
