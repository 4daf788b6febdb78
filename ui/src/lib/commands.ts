// One typed function per back-end command: the names, argument shapes and
// result types are declared here once, and every feature calls these instead
// of naming commands itself. Each rejects with the command's error text.
import { invoke } from './ipc';

// ---- app and accounts -------------------------------------------------------

export interface UserInfo {
  id: string;
  email: string;
  name: string;
  avatar: string | null;
  created_at: string;
}

export interface AppStateReply {
  is_authenticated: boolean;
  current_user: UserInfo | null;
}

export interface AuthReply {
  success: boolean;
  user: UserInfo | null;
  token: string | null;
  message: string;
}

export const getAppState = () => invoke<AppStateReply>('get_app_state');
export const getSystemVersion = () => invoke<string>('get_macos_version');
export const login = (email: string, password: string) =>
  invoke<AuthReply>('login', { request: { email, password } });
export const register = (email: string, password: string, name: string) =>
  invoke<AuthReply>('register', { request: { email, password, name } });
export const logout = () => invoke<null>('logout');

// ---- chat -------------------------------------------------------------------

export interface ChatMessagePayload {
  role: string;
  content: string;
}

export interface ChatRequest {
  messages: ChatMessagePayload[];
  model: string;
  temperature?: number;
  max_tokens?: number;
  use_skill?: string | null;
  /** Accepted and ignored by the back end; sent for older callers' sake. */
  stream?: boolean;
}

export interface ChatReply {
  content: string;
  model: string;
  tokens_used: number;
  skill_applied: string | null;
}

/** Answers the final text; progress arrives as stream events meanwhile. */
export const chatStream = (request: ChatRequest) => invoke<string>('chat_stream', { request });
export const chat = (request: ChatRequest) => invoke<ChatReply>('chat', { request });

// ---- learning ---------------------------------------------------------------

export interface FeedbackRequest {
  messageId: string;
  userQuery: string;
  aiResponse: string;
  skillUsed: string | null;
  feedbackType: 'positive' | 'negative';
  reason: string | null;
  comment: string | null;
}

export interface LearningStats {
  totalFeedbacks: number;
  positiveCount: number;
  negativeCount: number;
  activeNegativeCases: number;
  totalMemories: number;
  dynamicRedlines: number;
  topViolations: { violationType: string; count: number }[];
}

export interface NegativeCase {
  id: number;
  userQuery: string;
  aiResponse: string;
  violationType: string;
  severity: 'critical' | 'medium' | 'low';
  correctGuidance: string | null;
  sourceSkill: string | null;
  count: number;
  createdAt: string;
  status: string;
}

export interface MemoryEntry {
  id: number;
  category: 'short_term' | 'long_term' | 'work';
  content: string;
  keywords: string[];
  source: string | null;
  createdAt: string;
  expiresAt: string | null;
}

/** Answers the new feedback row's id. */
export const submitFeedback = (req: FeedbackRequest) => invoke<number>('submit_feedback', { req });
export const recordImplicitFeedback = (messageId: string, actionType: 'copy' | 'regenerate' | 'edit' | 'continue') =>
  invoke<null>('record_implicit_feedback', { messageId, actionType });
export const getLearningStats = () => invoke<LearningStats>('get_learning_stats');
export const getNegativeCases = () => invoke<NegativeCase[]>('get_negative_cases');
export const resolveCase = (caseId: number) => invoke<null>('resolve_case', { caseId });
export const searchMemories = (query: string) => invoke<MemoryEntry[]>('search_memories', { query });

// ---- skills and tools -------------------------------------------------------

export interface SkillRecord {
  id: string;
  name: string;
  category: string;
  subcategory: string;
  description: string;
  tags: string[];
  version: string;
  has_references: boolean;
  file_path: string;
}

export interface ToolDescriptor {
  id: string;
  name: string;
  category: string;
  description: string;
  icon: string;
}

export const getSkillsList = (category?: string | null) =>
  invoke<SkillRecord[]>('get_skills_list', { category: category ?? null });
export const getSkillDetail = (skillId: string) => invoke<SkillRecord>('get_skill_detail', { skillId });
export const listTools = () => invoke<ToolDescriptor[]>('list_tools');
export const executeTool = (toolId: string, params: Record<string, unknown>) =>
  invoke<unknown>('execute_tool', { toolId, params });

// ---- secrets and integrations -----------------------------------------------

export const saveSecret = (key: string, value: string) =>
  invoke<{ persistent: boolean }>('save_secret', { key, value });
export const deleteSecret = (key: string) => invoke<null>('delete_secret', { key });
export const sendWebhookTest = (platform: 'wechat' | 'feishu', webhookUrl: string) =>
  invoke<boolean>('send_webhook_test', { platform, webhookUrl });
