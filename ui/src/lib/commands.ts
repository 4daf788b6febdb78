// One typed function per back-end command; result types are declared once here.
import { invoke } from './ipc';

// --- learning loop ----------------------------------------------------------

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
}

export interface ActiveRule {
  id: number;
  ruleText: string;
  severity: string;
  violationType: string | null;
  createdAt: string;
  cases: NegativeCase[];
}

export const addMemory = (request: NewMemory) => invoke<MemoryEntry>('add_memory', { request });

export const listMemories = (options: { query?: string; category?: MemoryCategory; limit?: number; offset?: number } = {}) =>
  invoke<MemoryPage>('list_memories', options);

export const updateMemory = (id: number, changes: MemoryChanges) => invoke<MemoryEntry>('update_memory', { id, ...changes });

export const deleteMemory = (id: number) => invoke<null>('delete_memory', { id });

export const getLearningStats = () => invoke<LearningStats>('get_learning_stats');

export const getNegativeCases = () => invoke<NegativeCase[]>('get_negative_cases');

export const getActiveRules = () => invoke<ActiveRule[]>('get_active_rules');

export const resolveCase = (caseId: number, note?: string) => invoke<null>('resolve_case', note ? { caseId, note } : { caseId });
