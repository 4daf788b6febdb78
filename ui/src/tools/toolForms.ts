// The calculators the 工具 page can run: their input fields, the checks that
// keep every input inside what the calculator can compute (so no result ever
// reads NaN or inf), and the Markdown summary sent to the chat.

export interface ToolField {
  key: string;
  label: string;
  /** 'amount': yuan ("18.5元", "12万" are read); 'percent': a rate ("35%", and 0.35 read as 35 %). */
  kind: 'amount' | 'percent';
  unit: string;
  placeholder: string;
  hint?: string;
  optional?: boolean;
  /** Checks a finite number (a percent field gets the percentage); returns the Chinese reason it is refused. */
  check(value: number): string | null;
  /** The number the back end expects (a percentage may travel as a fraction). */
  toParam?(value: number): number;
}

/** Tools that `execute_tool` runs; the catalogue's other entries are "即将推出". */
export const RUNNABLE_TOOLS = [
  'cost-calculator',
  'breakeven',
  'rent-roi',
  'menu-matrix',
  'pricing-psychology',
  'location-scorecard',
] as const;
export type RunnableTool = (typeof RUNNABLE_TOOLS)[number];

export function isRunnable(id: string): id is RunnableTool {
  return (RUNNABLE_TOOLS as readonly string[]).includes(id);
}

const positive = (what: string) => (value: number) => (value > 0 ? null : `${what}必须大于 0`);
const notNegative = (what: string) => (value: number) => (value >= 0 ? null : `${what}不能为负数`);
const percentBetween = (what: string, low: number, high: number) => (value: number) =>
  value > low && value < high ? null : `${what}须在 ${low}% 与 ${high}% 之间（不含两端）`;
const MAX_AMOUNT = 1e12;
const notHuge = (check: (value: number) => string | null) => (value: number) =>
  Math.abs(value) > MAX_AMOUNT ? '数值过大，请检查单位（以元为单位）' : check(value);

export const TOOL_FIELDS: Record<RunnableTool, ToolField[]> = {
  'cost-calculator': [
    {
      key: 'food_cost',
      kind: 'amount',
      label: '单份食材成本',
      unit: '元',
      placeholder: '例如 12',
      check: notHuge(positive('食材成本')),
    },
    {
      key: 'target_margin',
      kind: 'percent',
      label: '食材成本占售价',
      unit: '%',
      placeholder: '例如 30',
      hint: '30 表示食材成本占售价 30%，即毛利率 70%；不填按 30% 计算',
      optional: true,
      check: percentBetween('食材成本占比', 0, 100),
    },
  ],
  breakeven: [
    {
      key: 'fixed_cost',
      kind: 'amount',
      label: '每月固定成本',
      unit: '元',
      placeholder: '例如 30000（房租、人工、折旧等）',
      check: notHuge(notNegative('固定成本')),
    },
    {
      key: 'avg_check',
      label: '客单价',
      kind: 'amount',
      unit: '元',
      placeholder: '例如 60',
      check: notHuge(positive('客单价')),
    },
    {
      key: 'variable_rate',
      kind: 'percent',
      label: '变动成本率',
      unit: '%',
      placeholder: '例如 55',
      hint: '食材、包装、平台抽成等随营业额变化的成本占比；不填按 55% 计算',
      optional: true,
      check: (value) => (value >= 0 && value < 100 ? null : '变动成本率须不小于 0% 且小于 100%，否则每位顾客都不赚钱'),
      toParam: (value) => value / 100,
    },
  ],
  'rent-roi': [
    {
      key: 'monthly_rent',
      label: '月租金',
      kind: 'amount',
      unit: '元',
      placeholder: '例如 20000',
      check: notHuge(positive('月租金')),
    },
    {
      key: 'expected_revenue',
      kind: 'amount',
      label: '预计月营业额',
      unit: '元',
      placeholder: '例如 200000',
      check: notHuge(positive('预计月营业额')),
    },
  ],
  'menu-matrix': [],
  'pricing-psychology': [],
  'location-scorecard': [],
};

export type FieldErrors = Record<string, string>;

/** A number as an owner types it, or null when it is not one. */
export interface OwnerNumber {
  value: number;
  /** Written with "%". */
  percent: boolean;
  /** Written with a unit or in a form other than plain digits ("12万", "18.5元", "１８"). */
  reworded: boolean;
}

/**
 * Reads what owners type: full-width digits and marks, thousands separators,
 * "¥", "元"/"块", "万"/"千" and a trailing "%". Anything else is not a number.
 */
export function readOwnerNumber(raw: string): OwnerNumber | null {
  const halfWidth = raw
    .replace(/[\uFF01-\uFF5E]/g, (char) => String.fromCharCode(char.charCodeAt(0) - 0xfee0))
    .replace(/。/g, '.');
  let text = halfWidth
    .replace(/[\s\u3000,]/g, '')
    .replace(/^[¥￥]/, '')
    .replace(/(块钱|元|块)$/, '');
  let factor = 1;
  let percent = false;
  if (text.endsWith('%')) {
    percent = true;
    text = text.slice(0, -1);
  } else if (text.endsWith('万')) {
    factor = 10_000;
    text = text.slice(0, -1);
  } else if (text.endsWith('千')) {
    factor = 1_000;
    text = text.slice(0, -1);
  }
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(text)) return null;
  const value = Number(text) * factor;
  return { value, percent, reworded: factor !== 1 || text !== raw.trim().replace(/[,，]/g, '') };
}

const plain = (value: number) => String(Number(value.toPrecision(12)));

/**
 * Reads the form: returns the parameters for the back end, the reason for
 * each refused field, and how each reworded input was read ("按 35% 计算").
 * Blank optional fields are left out (the calculator's default applies).
 * A rate below 1 without "%" is a fraction: 0.35 is 35 %, never 0.35 %.
 */
export function readToolForm(
  tool: RunnableTool,
  values: Record<string, string>,
): { params: Record<string, number>; errors: FieldErrors; readings: Record<string, string> } {
  const params: Record<string, number> = {};
  const errors: FieldErrors = {};
  const readings: Record<string, string> = {};
  for (const field of TOOL_FIELDS[tool]) {
    const raw = (values[field.key] ?? '').trim();
    if (raw === '') {
      if (!field.optional) errors[field.key] = `请填写${field.label}`;
      continue;
    }
    const read = readOwnerNumber(raw);
    if (!read) {
      errors[field.key] = `${field.label}请填写数字`;
      continue;
    }
    let value = read.value;
    if (field.kind === 'amount' && read.percent) {
      errors[field.key] = `${field.label}是金额，请不要带 %`;
      continue;
    }
    if (field.kind === 'percent' && !read.percent && value > 0 && value < 1) {
      value *= 100;
      readings[field.key] = `按 ${plain(value)}% 计算（${raw} 即 ${plain(value)}%）`;
    } else if (field.kind === 'amount' && read.reworded && Number.isFinite(value)) {
      readings[field.key] = `按 ${plain(value)} 元计算`;
    }
    const refused = Number.isFinite(value) ? field.check(value) : '数值过大';
    if (refused) errors[field.key] = refused;
    else params[field.key] = field.toParam ? field.toParam(value) : value;
  }
  return { params, errors, readings };
}

/** A result that would show a non-number is refused rather than shown. */
export function hasUnusableFigure(result: unknown): boolean {
  return /\b(NaN|-?inf)\b/i.test(JSON.stringify(result ?? null));
}

type Result = Record<string, unknown>;
const record = (value: unknown): Result => (value && typeof value === 'object' ? (value as Result) : {});
const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

/** Label/value rows of a calculator result, in display order. */
export const RESULT_LABELS: Record<string, [string, string][]> = {
  'cost-calculator': [
    ['suggested_price', '建议售价'],
    ['price_range_low', '价格区间下限'],
    ['price_range_high', '价格区间上限'],
    ['gross_profit_per_unit', '单份毛利'],
    ['gross_margin_pct', '毛利率'],
  ],
  breakeven: [
    ['contribution_per_customer', '每位顾客贡献毛利'],
    ['breakeven_customers_monthly', '每月保本客数'],
    ['breakeven_customers_daily', '每天保本客数'],
    ['breakeven_revenue_monthly', '每月保本营业额'],
    ['safety_margin_tip', '建议'],
  ],
  'rent-roi': [
    ['rent_ratio', '租金占营业额'],
    ['status', '判断'],
    ['breakeven_daily', '租金合理所需日营业额'],
    ['industry_benchmark', '行业参考'],
  ],
};

const escapeCell = (value: string) => value.replace(/\|/g, '\\|').replace(/\n/g, ' ');

/** A short Markdown summary of the inputs and results, for the chat input. */
export function toolSummary(
  toolId: RunnableTool,
  toolName: string,
  inputs: Record<string, string>,
  result: Result,
): string {
  const lines = [`### ${toolName}结果`, ''];
  const fields = TOOL_FIELDS[toolId];
  const given = fields.filter((field) => (inputs[field.key] ?? '').trim() !== '');
  if (given.length > 0) {
    lines.push('**输入**');
    for (const field of given) lines.push(`- ${field.label}：${inputs[field.key].trim()} ${field.unit}`);
    lines.push('');
  }
  const labels = RESULT_LABELS[toolId];
  if (labels) {
    const figures = record(result.result);
    lines.push('**结果**');
    for (const [key, label] of labels) if (figures[key] !== undefined) lines.push(`- ${label}：${text(figures[key])}`);
  } else if (toolId === 'menu-matrix') {
    lines.push('| 象限 | 建议 |', '|---|---|');
    for (const key of ['star', 'plowhorse', 'puzzle', 'dog']) {
      const quadrant = record(record(result.matrix)[key]);
      lines.push(`| ${escapeCell(text(quadrant.quadrant))} | ${escapeCell(text(quadrant.action))} |`);
    }
  } else if (toolId === 'pricing-psychology') {
    for (const strategy of Array.isArray(result.strategies) ? result.strategies : []) {
      const s = record(strategy);
      lines.push(`- **${text(s.name)}**：${text(s.example)}（${text(s.theory)}）`);
    }
  } else if (toolId === 'location-scorecard') {
    lines.push('| 维度 | 权重 | 满分 | 考察项 |', '|---|---|---|---|');
    for (const dimension of Array.isArray(result.dimensions) ? result.dimensions : []) {
      const d = record(dimension);
      const items = Array.isArray(d.items) ? d.items.map(text).join('、') : '';
      lines.push(`| ${escapeCell(text(d.name))} | ${text(d.weight)} | ${text(d.max_score)} | ${escapeCell(items)} |`);
    }
    lines.push(
      '',
      `及格线 ${text(result.passing_score)} 分，优秀线 ${text(result.excellent_score)} 分（满分 ${text(result.total_max)}）。`,
    );
  }
  lines.push('', '请根据以上结果给我具体建议。');
  return lines.join('\n');
}
