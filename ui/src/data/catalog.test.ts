import { EXPERTS, PROFESSIONAL_SKILL_COUNT, SKILL_MODULES } from './catalog';

// The catalogues are hand-kept data; these checks catch a slip when they are edited.
describe('catalogues', () => {
  it('holds twenty experts with unique ids, five labels each and matching level and category', () => {
    expect(EXPERTS).toHaveLength(20);
    expect(new Set(EXPERTS.map((e) => e.id)).size).toBe(20);
    for (const expert of EXPERTS) {
      expect(expert.skills).toHaveLength(5);
      expect(expert.category).toBe(expert.level);
      expect(expert.color).toMatch(/^#[0-9A-F]{6}$/);
      expect(expert.greeting.length).toBeGreaterThan(0);
    }
  });

  it('lists as many skills in each module as the module announces, 260 in all', () => {
    expect(SKILL_MODULES.map((m) => m.code)).toEqual([
      'L0', ...Array.from({ length: 20 }, (_, i) => `M${i + 1}`),
    ]);
    for (const module of SKILL_MODULES) {
      expect(module.skills).toHaveLength(module.skillCount);
      expect(module.skills.every((s) => s.mod === module.code)).toBe(true);
    }
    expect(PROFESSIONAL_SKILL_COUNT).toBe(260);
  });

  it('keeps the documents\' own lines where known and "名称：" plus the id elsewhere', () => {
    const skills = SKILL_MODULES.flatMap((m) => m.skills);
    const desc = (id: string) => skills.find((s) => s.id === id)!.desc;
    expect(desc('ai-catering-toolkit')).toBe('> 设计模式：🧰 工具箱(Toolkit)');
    expect(desc('category-strategy')).toBe('我是你的品牌策略师，专注于餐饮品类的战略规划和选择决策。');
    expect(desc('catering-data-analyzer')).toBe('名称：catering-data-analyzer');
  });
});
