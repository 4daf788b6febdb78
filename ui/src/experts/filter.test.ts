import { EXPERTS } from '../data/catalog';
import { countExpertsByCategory, filterExperts } from './filter';

const names = (list: { name: string }[]) => list.map((e) => e.name);

describe('filterExperts', () => {
  it.each([
    ['KSF', 'all', ['人资教练']], // through the label "KSF薪酬设计"
    ['ksf', 'all', ['人资教练']],
    ['POS', 'all', ['数字化专家', '系统集成师']], // description of one, label of the other
    ['危机', 'L2', ['危机公关师']], // name; 客服专家 (L1) also mentions 危机 but is out of the category
    ['定价', 'all', ['菜单工程师']], // role and description
    ['  选址  ', 'all', ['选址顾问']],
    ['无此专家', 'all', []],
  ] as const)('search %j in %s', (query, category, expected) => {
    expect(names(filterExperts(EXPERTS, category, query))).toEqual(expected);
  });

  it('shows a whole category in display order when the search is blank', () => {
    expect(names(filterExperts(EXPERTS, 'L3', ''))).toEqual(['连锁专家', '品牌架构师', '融资顾问', '合规律师']);
    expect(filterExperts(EXPERTS, 'all', '   ')).toHaveLength(20);
  });

  it('counts the experts behind each category button', () => {
    expect(countExpertsByCategory(EXPERTS)).toEqual({ all: 20, L1: 10, L2: 5, L3: 4, L4: 1 });
  });
});
