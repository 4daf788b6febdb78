// Plain helpers of the 学习 screen: labels, times and rule texts.
import type { MemoryCategory, NegativeCase, ViolationCount } from '../lib/commands';

export const VIOLATION_LABELS: Record<string, string> = {
  fraud_or_cheating: '刷单/虚假好评',
  deceptive_practices: '欺骗/隐瞒',
  food_safety_violation: '食品安全',
  factual_error: '内容错误',
  general_quality_issue: '回答质量',
  off_topic_response: '答非所问',
};

export const violationLabel = (type: string | null) => (type ? (VIOLATION_LABELS[type] ?? type) : '其他');

export const SEVERITY_LABELS: Record<string, string> = { critical: '严重', medium: '一般', low: '轻微' };

export const CATEGORY_LABELS: Record<MemoryCategory, string> = {
  long_term: '长期',
  work: '工作',
  short_term: '短期',
};

/** The back end's UTC "YYYY-MM-DD HH:MM:SS" as a Date. */
export function fromUtc(text: string): Date {
  return new Date(`${text.replace(' ', 'T')}Z`);
}

const pad = (value: number) => String(value).padStart(2, '0');

/** Local "YYYY-MM-DD HH:MM" of a UTC time from the back end. */
export function localTime(text: string): string {
  const date = fromUtc(text);
  if (Number.isNaN(date.getTime())) return text;
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** The value of a datetime-local input for a UTC time from the back end. */
export function toLocalInput(text: string | null): string {
  return text ? localTime(text).replace(' ', 'T') : '';
}

/** A datetime-local input's value (local time) as the UTC ISO text the back end accepts. */
export function fromLocalInput(value: string): string | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date.toISOString();
}

/** Percentage with no decimals; "—" without any feedback. */
export function positiveRate(positive: number, total: number): string {
  return total > 0 ? `${Math.round((positive / total) * 100)}%` : '—';
}

/** A rule's Markdown as a title (its heading) and plain lines without emphasis marks. */
export function readableRule(ruleText: string): { title: string; lines: string[] } {
  const lines = ruleText
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const heading = lines[0]?.startsWith('#') ? lines.shift()!.replace(/^#+\s*/, '') : '规则';
  return { title: heading, lines: lines.map((line) => line.replace(/\*\*/g, '')) };
}

/**
 * The 👎 still waiting in the open cases, in total and per type (most first, at most five): the
 * case list, the statistics and the 常见问题 chart all take their figures from here, so they agree.
 */
export function caseTotals(cases: NegativeCase[]): { pending: number; byType: ViolationCount[] } {
  const perType = new Map<string, number>();
  for (const item of cases) perType.set(item.violationType, (perType.get(item.violationType) ?? 0) + item.count);
  const byType = Array.from(perType, ([violationType, count]) => ({ violationType, count }))
    .sort((a, b) => b.count - a.count || a.violationType.localeCompare(b.violationType))
    .slice(0, 5);
  return { pending: cases.reduce((sum, item) => sum + item.count, 0), byType };
}
