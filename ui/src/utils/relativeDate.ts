const DAY_MS = 86_400_000;

/** "今天", "昨天", "{n}天前" up to 29 days, then "{m}月前" in 30-day months. */
export function relativeDate(date: Date, now: Date = new Date()): string {
  const days = Math.floor((now.getTime() - date.getTime()) / DAY_MS);
  if (days <= 0) return '今天';
  if (days === 1) return '昨天';
  if (days < 30) return `${days}天前`;
  return `${Math.floor(days / 30)}月前`;
}
