import { hasUnusableFigure, readToolForm, toolSummary } from './toolForms';

describe('readToolForm', () => {
  it.each([
    ['cost-calculator', { food_cost: '12', target_margin: '30' }, { food_cost: 12, target_margin: 30 }],
    ['cost-calculator', { food_cost: ' 1,200.5 ' }, { food_cost: 1200.5 }],
    [
      'breakeven',
      { fixed_cost: '30000', avg_check: '60', variable_rate: '55' },
      { fixed_cost: 30000, avg_check: 60, variable_rate: 0.55 },
    ],
    ['breakeven', { fixed_cost: '0', avg_check: '60' }, { fixed_cost: 0, avg_check: 60 }],
    [
      'rent-roi',
      { monthly_rent: '20000', expected_revenue: '200000' },
      { monthly_rent: 20000, expected_revenue: 200000 },
    ],
  ] as const)('%s accepts %j', (tool, values, params) => {
    expect(readToolForm(tool, values)).toMatchObject({ params, errors: {} });
  });

  // What owners type, and how it is read back to them.
  it.each([
    ['cost-calculator', { food_cost: '18.5元' }, { food_cost: 18.5 }, { food_cost: '按 18.5 元计算' }],
    ['cost-calculator', { food_cost: '１８．５' }, { food_cost: 18.5 }, { food_cost: '按 18.5 元计算' }],
    [
      'cost-calculator',
      { food_cost: '¥12', target_margin: '35%' },
      { food_cost: 12, target_margin: 35 },
      { food_cost: '按 12 元计算' },
    ],
    [
      'cost-calculator',
      { food_cost: '10', target_margin: '0.35' },
      { food_cost: 10, target_margin: 35 },
      { target_margin: '按 35% 计算（0.35 即 35%）' },
    ],
    ['cost-calculator', { food_cost: '10', target_margin: '0.5%' }, { food_cost: 10, target_margin: 0.5 }, {}],
    [
      'rent-roi',
      { monthly_rent: '2万', expected_revenue: '12万元' },
      { monthly_rent: 20000, expected_revenue: 120000 },
      { monthly_rent: '按 20000 元计算', expected_revenue: '按 120000 元计算' },
    ],
    [
      'breakeven',
      { fixed_cost: '３万', avg_check: '60', variable_rate: '５５％' },
      { fixed_cost: 30000, avg_check: 60, variable_rate: 0.55 },
      { fixed_cost: '按 30000 元计算' },
    ],
  ] as const)('%s reads %j', (tool, values, params, readings) => {
    expect(readToolForm(tool, values)).toEqual({ params, errors: {}, readings });
  });

  // Every input that would make a calculator answer NaN, inf or a refusal is
  // refused here with a reason instead.
  it.each([
    ['cost-calculator', { food_cost: '' }, 'food_cost', '请填写单份食材成本'],
    ['cost-calculator', { food_cost: '0' }, 'food_cost', '食材成本必须大于 0'],
    ['cost-calculator', { food_cost: 'abc' }, 'food_cost', '单份食材成本请填写数字'],
    ['cost-calculator', { food_cost: 'NaN' }, 'food_cost', '单份食材成本请填写数字'],
    ['cost-calculator', { food_cost: 'Infinity' }, 'food_cost', '单份食材成本请填写数字'],
    ['cost-calculator', { food_cost: '1e309' }, 'food_cost', '单份食材成本请填写数字'],
    ['cost-calculator', { food_cost: '9'.repeat(400) }, 'food_cost', '数值过大'],
    [
      'cost-calculator',
      { food_cost: '10', target_margin: '100' },
      'target_margin',
      '食材成本占比须在 0% 与 100% 之间（不含两端）',
    ],
    [
      'cost-calculator',
      { food_cost: '10', target_margin: '-5' },
      'target_margin',
      '食材成本占比须在 0% 与 100% 之间（不含两端）',
    ],
    ['breakeven', { fixed_cost: '30000', avg_check: '0' }, 'avg_check', '客单价必须大于 0'],
    [
      'breakeven',
      { fixed_cost: '30000', avg_check: '60', variable_rate: '100' },
      'variable_rate',
      '变动成本率须不小于 0% 且小于 100%，否则每位顾客都不赚钱',
    ],
    ['breakeven', { fixed_cost: '-1', avg_check: '60' }, 'fixed_cost', '固定成本不能为负数'],
    ['breakeven', { fixed_cost: '30%', avg_check: '60' }, 'fixed_cost', '每月固定成本是金额，请不要带 %'],
    ['cost-calculator', { food_cost: '十二元' }, 'food_cost', '单份食材成本请填写数字'],
    ['rent-roi', { monthly_rent: '20000' }, 'expected_revenue', '请填写预计月营业额'],
    ['rent-roi', { monthly_rent: '20000', expected_revenue: '-3' }, 'expected_revenue', '预计月营业额必须大于 0'],
  ] as const)('%s refuses %j', (tool, values, key, reason) => {
    const { errors } = readToolForm(tool, values);
    expect(errors[key]).toBe(reason);
  });
});

describe('results', () => {
  it('refuses results holding a non-number', () => {
    expect(hasUnusableFigure({ result: { breakeven_customers_monthly: 'NaN 位' } })).toBe(true);
    expect(hasUnusableFigure({ result: { breakeven_revenue_monthly: '¥inf' } })).toBe(true);
    expect(hasUnusableFigure({ result: { suggested_price: '¥40.00', tip: 'information' } })).toBe(false);
  });

  it('summarises inputs and results as Markdown for the chat', () => {
    const summary = toolSummary(
      'cost-calculator',
      '成本计算器',
      { food_cost: '12', target_margin: '' },
      {
        tool: '成本计算器',
        result: { suggested_price: '¥40.00', gross_margin_pct: '70.0%', price_range_low: '¥36.00' },
      },
    );
    expect(summary).toBe(
      '### 成本计算器结果\n\n**输入**\n- 单份食材成本：12 元\n\n**结果**\n- 建议售价：¥40.00\n- 价格区间下限：¥36.00\n- 毛利率：70.0%\n\n请根据以上结果给我具体建议。',
    );
  });

  it('summarises the scorecard as a table and escapes cell pipes', () => {
    const summary = toolSummary(
      'location-scorecard',
      '选址打分卡',
      {},
      {
        dimensions: [{ name: '人流|量', weight: '25%', max_score: 250, items: ['工作日日流量', '周末日流量'] }],
        passing_score: 700,
        excellent_score: 850,
        total_max: 1000,
      },
    );
    expect(summary).toContain('| 人流\\|量 | 25% | 250 | 工作日日流量、周末日流量 |');
    expect(summary).toContain('及格线 700 分，优秀线 850 分（满分 1000）。');
  });
});
