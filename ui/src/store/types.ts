import type { Endpoint } from '../lib/commands';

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
}

/** A conversation. */
export interface Task {
  id: string;
  title: string;
  createdAt: Date;
  messages: UiMessage[];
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
  testWechatConnection(): Promise<boolean>;
  testFeishuConnection(): Promise<boolean>;

  setPendingExpertGreeting(text: string | null): void;
  /** Returns the pending greeting and clears it. */
  takePendingExpertGreeting(): string | null;
}

export type AppStore = AppStoreState & AppStoreActions;
