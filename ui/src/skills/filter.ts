import type { LibrarySkill, SkillModule } from '../data/catalog';

export type SkillLevel = 'all' | 'L1' | 'L2' | 'L3' | 'L4';

/** Choices of the level selector, in order. */
export const SKILL_LEVELS: ReadonlyArray<{ id: SkillLevel; label: string }> = [
  { id: 'all', label: '全部层级' },
  { id: 'L1', label: 'L1 日常运营' },
  { id: 'L2', label: 'L2 进阶能力' },
  { id: 'L3', label: 'L3 战略决策' },
  { id: 'L4', label: 'L4 生态对接' },
];

/** The chip that empties the search. */
export const ALL_TOPICS = '全部';

/** Topic chips; each puts its word into the search box. */
export const TOPIC_CHIPS: readonly string[] = [
  ALL_TOPICS,
  '品牌',
  '菜单',
  '运营',
  '食安',
  '客服',
  'HR',
  '营销',
  '外卖',
  '供应链',
  '财务',
  '选址',
  '数字化',
  '危机',
  '连锁',
  '资本',
  '法务',
];

/** Groups shown expanded when the library opens. */
export const INITIALLY_EXPANDED: readonly string[] = ['M1', 'M3'];

/** The search text a chip puts into the box. */
export function searchForTopic(topic: string): string {
  return topic === ALL_TOPICS ? '' : topic;
}

/** The chip to highlight for the current search text, if any. */
export function highlightedTopic(search: string): string | null {
  if (search === '') return ALL_TOPICS;
  return TOPIC_CHIPS.includes(search) ? search : null;
}

function skillMatches(skill: LibrarySkill, q: string): boolean {
  return (
    skill.id.toLowerCase().includes(q) || skill.name.toLowerCase().includes(q) || skill.desc.toLowerCase().includes(q)
  );
}

/**
 * Modules left by the level and the search. A level keeps the modules whose
 * level name holds its digit; a search keeps the matching skills of each
 * module and drops modules left empty. Unfiltered modules are returned as they
 * are, so memoised children see the same objects.
 */
export function filterSkillModules(modules: readonly SkillModule[], level: SkillLevel, query: string): SkillModule[] {
  const digit = level === 'all' ? null : level.slice(1);
  const q = query.trim().toLowerCase();
  const result: SkillModule[] = [];
  for (const module of modules) {
    if (digit !== null && !module.levelName.includes(digit)) continue;
    if (q === '') {
      result.push(module);
      continue;
    }
    const skills = module.skills.filter((skill) => skillMatches(skill, q));
    if (skills.length > 0) result.push({ ...module, skills });
  }
  return result;
}

/** Number of skill cards the filtered modules hold. */
export function countShownSkills(modules: readonly SkillModule[]): number {
  return modules.reduce((sum, module) => sum + module.skills.length, 0);
}

/** Badge of a skill card: the module code, or "工具" for the general tools. */
export function skillBadge(moduleCode: string): string {
  return moduleCode === 'L0' ? '工具' : moduleCode;
}
