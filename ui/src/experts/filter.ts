import { EXPERTS, type ExpertCategory, type ExpertProfile } from '../data/catalog';

export type ExpertCategoryFilter = 'all' | ExpertCategory;

const LEVELS: ExpertCategory[] = ['L1', 'L2', 'L3', 'L4'];

/**
 * Category buttons of the experts centre, in order. Each is named after the
 * layer its experts carry ("日常运营" …), so a button lists what it says.
 */
export const EXPERT_CATEGORIES: ReadonlyArray<{ id: ExpertCategoryFilter; label: string }> = [
  { id: 'all', label: '全部' },
  ...LEVELS.map((level) => ({ id: level, label: EXPERTS.find((expert) => expert.category === level)?.layer ?? level })),
];

/** Number of experts behind each category button; 'all' counts every expert. */
export function countExpertsByCategory(experts: readonly ExpertProfile[]): Record<ExpertCategoryFilter, number> {
  const counts: Record<ExpertCategoryFilter, number> = { all: experts.length, L1: 0, L2: 0, L3: 0, L4: 0 };
  for (const expert of experts) counts[expert.category] += 1;
  return counts;
}

/**
 * Experts of the category that match the search. The search ignores letter
 * case in every field, so "ksf" and "KSF" both find the KSF pay-design coach.
 */
export function filterExperts(
  experts: readonly ExpertProfile[],
  category: ExpertCategoryFilter,
  query: string,
): ExpertProfile[] {
  const q = query.trim().toLowerCase();
  return experts.filter((expert) => {
    if (category !== 'all' && expert.category !== category) return false;
    if (q === '') return true;
    return (
      expert.name.toLowerCase().includes(q) ||
      expert.role.toLowerCase().includes(q) ||
      expert.description.toLowerCase().includes(q) ||
      expert.skills.some((label) => label.toLowerCase().includes(q))
    );
  });
}
