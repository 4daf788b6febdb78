import { SKILL_MODULES, type SkillModule } from '../data/catalog';
import {
  TOPIC_CHIPS,
  countShownSkills,
  filterSkillModules,
  highlightedTopic,
  searchForTopic,
  skillBadge,
} from './filter';

const codes = (modules: SkillModule[]) => modules.map((m) => m.code);

function module(code: string, levelName: string, skills: [string, string][]): SkillModule {
  return {
    code,
    name: code,
    fullName: code,
    levelName,
    skillCount: skills.length,
    color: '#000000',
    icon: 'star',
    skills: skills.map(([id, desc]) => ({ id, mod: code, name: id, desc })),
  };
}

describe('filterSkillModules', () => {
  it.each([
    ['L1', ['M1', 'M2', 'M3', 'M4', 'M5', 'M6', 'M7', 'M8', 'M9', 'M10']],
    ['L2', ['M11', 'M12', 'M13', 'M14', 'M15']],
    ['L3', ['M16', 'M17', 'M18', 'M19']],
    ['L4', ['M20']],
  ] as const)('level %s keeps only its modules', (level, expected) => {
    expect(codes(filterSkillModules(SKILL_MODULES, level, ''))).toEqual(expected);
  });

  it('keeps every module and all 260 cards with no filter', () => {
    const all = filterSkillModules(SKILL_MODULES, 'all', '');
    expect(all).toHaveLength(21);
    expect(countShownSkills(all)).toBe(260);
  });

  it('matches a topic word in the description when no id holds it', () => {
    const modules = [
      module('M4', 'L1 日常运营', [
        ['haccp-implementation', '门店食安体系的搭建步骤'],
        ['pest-control-system', '名称：pest-control-system'],
      ]),
      module('M5', 'L1 日常运营', [['customer-service', '名称：customer-service']]),
    ];
    const found = filterSkillModules(modules, 'all', searchForTopic('食安'));
    expect(codes(found)).toEqual(['M4']);
    expect(found[0].skills.map((s) => s.id)).toEqual(['haccp-implementation']);
  });

  it('matches ids regardless of letter case, keeps repeated ids and drops emptied modules', () => {
    const found = filterSkillModules(SKILL_MODULES, 'all', 'KOL-Cooperation');
    expect(codes(found)).toEqual(['M7']);
    expect(found[0].skills.map((s) => s.id)).toEqual(['L1-kol-cooperation', 'L1-kol-cooperation', 'kol-cooperation']);
    expect(countShownSkills(found)).toBe(3);
  });

  it.each([...TOPIC_CHIPS.slice(1), '定价', '中餐', '菜单工程', '差评'])('the library finds skills for %s', (word) => {
    expect(countShownSkills(filterSkillModules(SKILL_MODULES, 'all', word))).toBeGreaterThan(0);
  });

  it('matches the Chinese name of a skill', () => {
    const found = filterSkillModules(SKILL_MODULES, 'all', '选址千分评估');
    expect(found.flatMap((m) => m.skills.map((s) => s.id))).toEqual([
      'L2-location-thousand-score',
      'L2-location-thousand-score',
    ]);
  });

  it('applies level and search together', () => {
    expect(codes(filterSkillModules(SKILL_MODULES, 'L3', 'franchise'))).toEqual(['M16', 'M18', 'M19']);
    expect(filterSkillModules(SKILL_MODULES, 'L4', 'franchise')).toEqual([]);
  });
});

describe('topic chips and cards', () => {
  it('maps chips to search text and back', () => {
    expect(searchForTopic('全部')).toBe('');
    expect(searchForTopic('HR')).toBe('HR');
    expect(highlightedTopic('')).toBe('全部');
    expect(highlightedTopic('HR')).toBe('HR');
    expect(highlightedTopic('hr')).toBeNull();
  });

  it('badges the general tools', () => {
    expect(skillBadge('L0')).toBe('工具');
    expect(skillBadge('M7')).toBe('M7');
  });
});
