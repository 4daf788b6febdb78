// The page's shared state: conversations, the chosen model, custom models and
// the two webhook integrations.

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
  /** The model's reasoning, shown folded; never copied, rated or sent back. */
  reasoning?: string;
  /** The answer is still arriving. */
  isStreaming?: boolean;
  /** The owner stopped the answer; its text so far is kept. */
  stopped?: boolean;
  /** The question failed; `content` holds the error line. */
  isError?: boolean;
  /** A fixed offline reply (no key for the model). */
  isOffline?: boolean;
}

/** A conversation. */
export interface Task {
  id: string;
  title: string;
  createdAt: Date;
  messages: UiMessage[];
}

export interface CustomModel {
  id: string;
  name: string;
  /** Held in memory only for models added in this run; kept in the system keyring, never in browser storage. */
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
  customModels: CustomModel[];
  activeModelId: string | null;
  wechatConfig: WechatConfig;
  feishuConfig: FeishuConfig;
  /** Greeting of the expert chosen in the experts centre, taken once by the chat view. */
  pendingExpertGreeting: string | null;
  /**
   * True once the back end reported that no system keyring is available, so
   * secrets entered in this run live in memory only and are gone after a restart.
   */
  secretsInMemoryOnly: boolean;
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
  getFilteredTasks(): Task[];
  getActiveTask(): Task | undefined;
  getActiveMessages(): UiMessage[];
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

  addCustomModel(fields: CustomModelFields): string;
  removeCustomModel(id: string): void;
  setActiveModel(id: string | null): void;

  updateWechatConfig(changes: Partial<WechatConfig>): void;
  updateFeishuConfig(changes: Partial<FeishuConfig>): void;
  testWechatConnection(): Promise<boolean>;
  testFeishuConnection(): Promise<boolean>;

  setPendingExpertGreeting(text: string | null): void;
  /** Returns the pending greeting and clears it. */
  takePendingExpertGreeting(): string | null;
}

export type AppStore = AppStoreState & AppStoreActions;
