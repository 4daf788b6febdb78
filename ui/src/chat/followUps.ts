// Three follow-up questions offered under an answer, chosen by keywords of the
// question and of the start of the answer; the first matching row wins.

interface FollowUpRule {
  question: string[];
  answer: string[];
  suggestions: [string, string, string];
}

const RULES: FollowUpRule[] = [
  {
    question: ['选址'],
    answer: ['选址', '商圈', '人流'],
    suggestions: ['这个位置适合开什么类型的店？', '租金控制在多少比较合理？', '周边竞品情况如何应对？'],
  },
  {
    question: ['菜单'],
    answer: ['菜单', '定价', '毛利'],
    suggestions: ['哪些菜品应该淘汰或替换？', '怎么设计引流款和利润款？', '外卖菜单怎么差异化？'],
  },
  {
    question: ['营销'],
    answer: ['推广', '抖音', '获客'],
    suggestions: ['预算有限怎么做高性价比营销？', '会员体系怎么搭建？', '怎么设计开业活动方案？'],
  },
  {
    question: ['成本'],
    answer: ['成本', '采购', '损耗'],
    suggestions: ['食材成本占比多少算健康？', '怎么降低后厨浪费？', '供应商谈判有什么技巧？'],
  },
  {
    question: ['员工'],
    answer: ['人效', '招聘', '团队'],
    suggestions: ['怎么降低员工流失率？', '排班怎么安排最合理？', '薪酬结构怎么设计有激励性？'],
  },
  {
    question: ['外卖'],
    answer: ['美团', '饿了么'],
    suggestions: ['外卖平台扣点怎么谈？', '差评怎么处理最有效？', '满减活动怎么设置不亏钱？'],
  },
  {
    question: ['差评'],
    answer: ['投诉', '客诉'],
    suggestions: ['怎么预防同类问题再次发生？', '如何挽回不满的顾客？', '服务话术怎么优化提升体验？'],
  },
];

const FALLBACK: [string, string, string] = [
  '能给我一个具体的执行步骤吗？',
  '这个方案大概需要多少投入？',
  '有没有成功案例可以参考？',
];

export function suggestFollowUps(question: string, answer: string): string[] {
  const q = question.toLowerCase();
  // The first 500 characters, counted as characters rather than UTF-16 units
  // (they lie within the first 1,000 units; a long answer is not split whole).
  const a = Array.from(answer.slice(0, 1000)).slice(0, 500).join('').toLowerCase();
  const rule = RULES.find(
    (candidate) =>
      candidate.question.some((word) => q.includes(word)) || candidate.answer.some((word) => a.includes(word)),
  );
  return [...(rule ? rule.suggestions : FALLBACK)];
}
