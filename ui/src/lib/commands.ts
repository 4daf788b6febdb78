// One typed function per back-end command: the names, argument shapes and
// result types are declared here once, and every feature calls these instead
// of naming commands itself. Each rejects with a CommandError (lib/errors):
// the command's error text and the kind of failure.
import { invoke, listen, sendWhileLeaving, type Unlisten } from './ipc';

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
export const login = (email: string, password: string) => invoke<AuthReply>('login', { request: { email, password } });
export const register = (email: string, password: string, name: string) =>
  invoke<AuthReply>('register', { request: { email, password, name } });
export const logout = () => invoke<null>('logout');

// ---- chat -------------------------------------------------------------------

export interface ChatMessagePayload {
  role: string;
  content: string;
  /** Ids of the files an earlier question carried; the model gets one summary line each. */
  attachments?: string[];
}

export interface ChatRequest {
  messages: ChatMessagePayload[];
  model: string;
  temperature?: number;
  max_tokens?: number;
  use_skill?: string | null;
  /** Accepted and ignored by the back end; sent for older callers' sake. */
  stream?: boolean;
  /** Id of the expert whose conversation this is; the back end adds the expert's persona. */
  expert?: string;
  /** The answer arrives in chunks; the provider request starts before the steps. */
  stream_answer?: boolean;
  /** Every event of this question carries it as `request_id`. */
  requestId?: string;
  /** Ids of the files attached to this question (from `addAttachment`), at most five. */
  attachments?: string[];
}

export interface ChatReply {
  content: string;
  model: string;
  tokens_used: number;
  skill_applied: string | null;
}

/** Answers the final text (the text so far when stopped); progress arrives as stream events meanwhile. */
export const chatStream = (request: ChatRequest) => invoke<string>('chat_stream', { request });
/** Stops the question with this id, or every running question; answers how many stopped. */
export const cancelChat = (requestId?: string) =>
  invoke<number>('cancel_chat', requestId === undefined ? {} : { requestId });
export const chat = (request: ChatRequest) => invoke<ChatReply>('chat', { request });
/** The events of a question after number `afterSeq`, for a page whose event stream was cut. */
export const replayChatEvents = (requestId: string, afterSeq: number) =>
  invoke<{ events: StreamEventPayload[]; complete: boolean }>('replay_chat_events', { requestId, afterSeq });

/** The payload of the back end's "koripan-stream-event": a step, a piece of the answer, or the end. */
/** One step of a running question, as the back end sends it. */
export interface StreamEventPayload {
  event_type?: string;
  step?: { step_type?: string; title?: string; content?: string; icon?: string; data?: unknown } | null;
  /** When present, the whole answer so far (the last chunk, or an unstreamed answer). */
  content?: string;
  /** What is new of the answer, and where it starts (UTF-16 code units, as String.length counts). */
  delta?: string;
  offset?: number;
  reasoning?: string;
  reasoning_delta?: string;
  reasoning_offset?: number;
  finished?: boolean;
  /** On "done": the provider's total token count, when it sent one. */
  tokens_used?: number;
  usage?: { total_tokens?: number } | null;
  /** On the last chunk: the calculators the model ran. */
  tools_used?: unknown;
  stopped?: boolean;
  /** The answer ended early; why, in words for the owner. */
  cut?: string;
  offline?: boolean;
  request_id?: string;
  seq?: number;
}

// ---- model endpoints --------------------------------------------------------

/** Where an endpoint's key comes from; the key itself never reaches the page. */
export type KeySource = 'env' | 'keyring' | 'memory' | 'none';

export interface Endpoint {
  id: string;
  name: string;
  baseUrl: string;
  model: string;
  builtin: boolean;
  /** The model may be offered the calculators as tools: always for built-in ones, the owner's choice for custom ones. */
  supportsTools: boolean;
  /** The model reads images: known for built-in ones, the owner's "支持图片" switch for custom ones. */
  vision: boolean;
  keySource: KeySource;
  /** The key's last four characters, or null without a key. */
  keyHint: string | null;
}

export interface EndpointChange {
  id?: string;
  name?: string;
  baseUrl?: string;
  model?: string;
  /** Absent keeps the stored key; "" deletes it. */
  apiKey?: string;
  /** Custom endpoints only; absent keeps the setting (a new endpoint starts with it off). */
  supportsTools?: boolean;
  /** Custom endpoints only ("支持图片"); absent keeps the setting (a new endpoint starts with it off). */
  vision?: boolean;
  /** Id of a model saved by the old custom-model dialog, whose stored key moves over. */
  legacyKeyId?: string;
}

export interface EndpointTest {
  ok: boolean;
  status: number;
  url: string;
  latencyMs: number;
  message: string;
}

export const listEndpoints = () => invoke<Endpoint[]>('list_endpoints');
/** What the owner must be told once about the model settings file (a damaged one set aside), or null. */
export const takeEndpointsNotice = () => invoke<string | null>('take_endpoints_notice');
export const saveEndpoint = (request: EndpointChange) => invoke<Endpoint>('save_endpoint', { request });
export const deleteEndpoint = (id: string) => invoke<null>('delete_endpoint', { id });
/** Tests the stored settings, or with `trial` the values typed but not saved (the stored ones stay). */
export const testEndpoint = (id: string, trial?: Omit<EndpointChange, 'id'>) =>
  invoke<EndpointTest>('test_endpoint', trial ? { id, request: trial } : { id });
/** The models the endpoint's provider lists today (with the saved key), read once per run. */
export const listModels = (id: string) => invoke<{ id: string }[]>('list_models', { id });

// ---- the owner's store and files --------------------------------------------

/** 我的门店: every member optional; the back end trims texts and keeps only filled members. */
export interface StoreProfile {
  name?: string;
  cuisine?: string;
  city?: string;
  district?: string;
  seats?: number;
  areaSqm?: number;
  avgCheck?: number;
  platforms?: string[];
  monthlyRevenue?: number;
  staffCount?: number;
  openedYear?: number;
  notes?: string;
}

export type AttachmentKind = 'image' | 'table' | 'document';

/** A file attached to a question, as the back end keeps it (the bytes stay there). */
export interface Attachment {
  id: string;
  fileName: string;
  kind: AttachmentKind;
  size: number;
  /** "2 个工作表，共 312 行", "1280×960", "12 页，约 8,400 字". */
  summary: string;
}

export interface AttachmentData extends Attachment {
  mediaType: string;
  dataBase64: string;
}

/** The account's profile, or null when none is kept. */
export const getStoreProfile = () => invoke<StoreProfile | null>('get_store_profile');
/** Saves the profile (an empty one removes it); answers what was kept. */
export const saveStoreProfile = (profile: StoreProfile) => invoke<StoreProfile>('save_store_profile', { profile });
/** Uploads a file; its bytes travel as `dataBase64`, written out off the page's thread. */
export const addAttachment = (fileName: string, data: Blob) =>
  invoke<Attachment>('add_attachment', { request: { fileName, dataBase64: data } });
export const getAttachment = (id: string) => invoke<AttachmentData>('get_attachment', { id });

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

export type MemoryCategory = 'work' | 'short_term' | 'long_term';

export interface MemoryEntry {
  id: number;
  category: MemoryCategory;
  content: string;
  keywords: string[];
  source: string | null;
  /** UTC, "YYYY-MM-DD HH:MM:SS". */
  createdAt: string;
  expiresAt: string | null;
  accessCount: number;
}

export interface MemoryPage {
  total: number;
  items: MemoryEntry[];
}

export interface NewMemory {
  content: string;
  category: MemoryCategory;
  source?: string;
  expiresAt?: string;
}

export interface MemoryChanges {
  content?: string;
  category?: MemoryCategory;
  /** null removes the expiry. */
  expiresAt?: string | null;
}

export interface ViolationCount {
  violationType: string;
  count: number;
}

export interface LearningStats {
  totalFeedbacks: number;
  positiveCount: number;
  negativeCount: number;
  activeNegativeCases: number;
  totalMemories: number;
  dynamicRedlines: number;
  topViolations: ViolationCount[];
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
  status: 'active' | 'resolved' | 'reviewing';
  note: string | null;
  /** What the owner wrote with the 👎 ratings of this case, newest first. */
  comments: string[];
}

export interface ActiveRule {
  id: number;
  ruleText: string;
  severity: string;
  violationType: string | null;
  /** The owner's words, for a red line the owner wrote; null for a learned rule. */
  ownerWording: string | null;
  createdAt: string;
  cases: NegativeCase[];
}

/** Answers the feedback row's id; a second rating of the same message replaces the first. */
export const submitFeedback = (req: FeedbackRequest) => invoke<number>('submit_feedback', { req });
export const recordImplicitFeedback = (
  messageId: string,
  actionType: 'copy' | 'retry' | 'edit_followup' | 'long_read',
) => invoke<null>('record_implicit_feedback', { messageId, actionType });
export const searchMemories = (query: string) => invoke<MemoryEntry[]>('search_memories', { query });
export const addMemory = (request: NewMemory) => invoke<MemoryEntry>('add_memory', { request });

export const listMemories = (
  options: { query?: string; category?: MemoryCategory; limit?: number; offset?: number } = {},
) => invoke<MemoryPage>('list_memories', options);

export const updateMemory = (id: number, changes: MemoryChanges) =>
  invoke<MemoryEntry>('update_memory', { id, ...changes });

export const deleteMemory = (id: number) => invoke<null>('delete_memory', { id });

export const getLearningStats = () => invoke<LearningStats>('get_learning_stats');

export const getNegativeCases = () => invoke<NegativeCase[]>('get_negative_cases');

export const getActiveRules = () => invoke<ActiveRule[]>('get_active_rules');

export const resolveCase = (caseId: number, note?: string) =>
  invoke<null>('resolve_case', note ? { caseId, note } : { caseId });

/** Answers the new red line's id. */
export const addOwnerRedline = (text: string) => invoke<number>('add_owner_redline', { text });
export const updateOwnerRedline = (id: number, text: string) => invoke<null>('update_owner_redline', { id, text });
export const deleteOwnerRedline = (id: number) => invoke<null>('delete_owner_redline', { id });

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

/** A file the page read, or one already attached to a conversation. */
export type MenuFileSource = { fileName: string; dataBase64: string } | { attachmentId: string };

export interface MenuAnalysisRequest {
  sales: MenuFileSource[];
  costs?: MenuFileSource;
  /** 0.35 = 35 % of the average price. */
  defaultCostRate?: number;
}

export type MenuQuadrant = 'star' | 'plowhorse' | 'puzzle' | 'dog';

export interface MenuDish {
  name: string;
  category: string;
  quantity: number;
  revenue: number;
  avgPrice: number;
  foodCost: number;
  costSource: 'card' | 'recipe' | 'rate';
  contributionMargin: number;
  popularityShare: number;
  highPopularity: boolean;
  highMargin: boolean;
  quadrant: MenuQuadrant;
  label: string;
}

export interface MenuAnalysis {
  period: [string, string] | null;
  sources: { fileName: string; sheet: string; headerRow: number; rowsRead: number }[];
  dishes: MenuDish[];
  thresholds: { popularityShare: number | null; contributionMargin: number | null };
  totals: { quantity: number; revenue: number };
  unmatchedCosts: string[];
  skipped: { fileName: string; row: number; reason: string }[];
}

export const analyzeMenu = (request: MenuAnalysisRequest) => invoke<MenuAnalysis>('analyze_menu', { request });

// ---- secrets and integrations -----------------------------------------------

export const deleteSecret = (key: string) => invoke<null>('delete_secret', { key });
/** Whether a secret saved now survives a restart (a system keyring answers). */
export const keyringStatus = () => invoke<{ persistent: boolean }>('keyring_status');
// ---- work groups --------------------------------------------------------------

export type GroupPlatform = 'wecom' | 'feishu' | 'dingtalk';

/** A work group's robot as the back end shows it: never its whole address or its secret. */
export interface Group {
  id: string;
  platform: GroupPlatform;
  name: string;
  /** The address's host and last four characters; empty when none is held. */
  address: string;
  hasSecret: boolean;
  /** `memory`: kept only until the app closes (no keyring); `missing`: no address held. */
  storage: 'keyring' | 'memory' | 'missing';
}

/** Without `id` a new group; without `webhookUrl` the address is kept; `secret` '' deletes it. */
export interface GroupChange {
  id?: string;
  platform: GroupPlatform;
  name: string;
  webhookUrl?: string;
  secret?: string;
}

export interface GroupMessagePart {
  title: string;
  markdown: string;
}

export interface GroupTestReply {
  ok: boolean;
  message: string;
}

/** `parts`: how many messages were delivered. */
export interface GroupSendReply {
  ok: boolean;
  parts: number;
  message: string;
}

export const listGroups = () => invoke<Group[]>('list_groups');
export const saveGroup = (change: GroupChange) => invoke<Group>('save_group', { ...change });
export const deleteGroup = (id: string) => invoke<null>('delete_group', { id });
export const testGroup = (id: string) => invoke<GroupTestReply>('test_group', { id });
export const previewGroupMessage = (id: string, title: string, markdown: string) =>
  invoke<{ parts: GroupMessagePart[] }>('preview_group_message', { id, title, markdown });
export const sendToGroup = (id: string, title: string, markdown: string) =>
  invoke<GroupSendReply>('send_to_group', { id, title, markdown });

// ---- conversation history -------------------------------------------------

/** A thinking step as stored with an answer. */
export interface StoredThinkingStep {
  stepType: string;
  title: string;
  content: string;
  icon: string;
  durationMs: number;
  data?: unknown;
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
  toolsUsed?: string[];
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
  /** All matches; an estimate when `totalExact` is false (a search that stopped after this page). */
  total: number;
  totalExact: boolean;
  items: ConversationSummary[];
}

export interface ImportCounts {
  added: number;
  updated: number;
  /** Held in a newer version than the file's. */
  skipped: number;
  /** Already held exactly as the file has them. */
  unchanged: number;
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

/** The same save as the page goes away; true when the request outlives the page (see `sendWhileLeaving`). */
export function saveConversationWhileLeaving(conversation: ConversationToSave) {
  return sendWhileLeaving('save_conversation', { conversation });
}

/** The back end's answer for an id the account does not hold. */
export const NO_SUCH_CONVERSATION = '对话不存在或已被删除';

/** Deletes a conversation; one that is already gone (never saved, or deleted elsewhere) counts as deleted. */
export async function deleteConversation(id: string): Promise<null> {
  try {
    return await invoke<null>('delete_conversation', { id });
  } catch (error) {
    if (error === NO_SUCH_CONVERSATION) return null;
    throw error;
  }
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

/** What a saved file holds: UTF-8 text, or bytes as Base64 (a Word document, an image). */
export type FileContent = { text: string } | { dataBase64: string };

/**
 * Desktop window only: asks where to save through the system's save dialog
 * and writes the content there. The chosen path, or null when the owner cancelled.
 */
export function saveFile(suggestedName: string, content: FileContent) {
  return invoke<string | null>('save_file', { suggestedName, ...content });
}

// ---- events -----------------------------------------------------------------

/** Subscribes to the questions' progress; resolves once the subscription is live. */
export const onStreamEvent = (handler: (event: StreamEventPayload) => void): Promise<Unlisten> =>
  listen<StreamEventPayload>('koripan-stream-event', ({ payload }) => handler(payload));
