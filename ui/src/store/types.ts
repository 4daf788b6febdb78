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
  customModels: CustomModel[];
  activeModelId: string | null;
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

  addCustomModel(fields: CustomModelFields): string;
  removeCustomModel(id: string): void;
  setActiveModel(id: string | null): void;

  updateWechatConfig(changes: Partial<WechatConfig>): void;
  updateFeishuConfig(changes: Partial<FeishuConfig>): void;
  testWechatConnection(): Promise<WebhookTestResult>;
  testFeishuConnection(): Promise<WebhookTestResult>;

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
