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
    expect(SKILL_MODULES.map((m) => m.code)).toEqual(['L0', ...Array.from({ length: 20 }, (_, i) => `M${i + 1}`)]);
    for (const module of SKILL_MODULES) {
      expect(module.skills).toHaveLength(module.skillCount);
      expect(module.skills.every((s) => s.mod === module.code)).toBe(true);
    }
    expect(PROFESSIONAL_SKILL_COUNT).toBe(260);
  });

  it('gives every skill a Chinese name and a one-line Chinese description, the same wherever it is listed', () => {
    const byId = new Map<string, string>();
    for (const skill of SKILL_MODULES.flatMap((m) => m.skills)) {
      expect(skill.name, skill.id).toMatch(/^[\u4e00-\u9fffA-Za-z0-9（）·、]{2,12}$/u);
      expect(skill.desc, skill.id).toMatch(/[\u4e00-\u9fff]/u);
      expect(skill.desc, skill.id).not.toMatch(/\n|^名称：/);
      const text = `${skill.name}|${skill.desc}`;
      expect(byId.get(skill.id) ?? text, skill.id).toBe(text);
      byId.set(skill.id, text);
    }
  });
});
