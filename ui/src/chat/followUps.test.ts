import { describe, expect, it } from 'vitest';
import { suggestFollowUps } from './followUps';

describe('suggestFollowUps', () => {
  it.each([
    ['site by question', '这个选址怎么样', '', '这个位置适合开什么类型的店？'],
    ['site by answer beats staff question', '员工怎么管', '要看商圈', '这个位置适合开什么类型的店？'],
    ['menu by answer', '怎么赚钱', '调整定价结构', '哪些菜品应该淘汰或替换？'],
    ['marketing by question', '营销怎么做', '', '预算有限怎么做高性价比营销？'],
    ['marketing by answer', '新店', '在抖音投放', '预算有限怎么做高性价比营销？'],
    ['cost by answer', '后厨', '控制损耗', '食材成本占比多少算健康？'],
    ['staff by answer', '管理', '提升人效', '怎么降低员工流失率？'],
    ['delivery by question', '外卖', '', '外卖平台扣点怎么谈？'],
    ['delivery by answer', '平台', '饿了么', '外卖平台扣点怎么谈？'],
    ['complaint by answer', '顾客', '客诉处理', '怎么预防同类问题再次发生？'],
    ['fallback', '你好', '你好，有什么可以帮你', '能给我一个具体的执行步骤吗？'],
  ])('%s', (_label, question, answer, first) => {
    const suggestions = suggestFollowUps(question, answer);
    expect(suggestions).toHaveLength(3);
    expect(suggestions[0]).toBe(first);
  });

  it('looks only at the first 500 characters of the answer, an emoji counting as one', () => {
    expect(suggestFollowUps('', `${'啊'.repeat(500)}选址`)[0]).toBe('能给我一个具体的执行步骤吗？');
    expect(suggestFollowUps('', `${'啊'.repeat(498)}选址`)[0]).toBe('这个位置适合开什么类型的店？');
    expect(suggestFollowUps('', `${'😀'.repeat(498)}选址`)[0]).toBe('这个位置适合开什么类型的店？');
  });
});
