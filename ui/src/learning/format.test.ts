import { describe, expect, it } from 'vitest';
import { fromLocalInput, positiveRate, readableRule, toLocalInput, violationLabel } from './format';

describe('learning screen helpers', () => {
  it('turns a rule into a title and plain lines', () => {
    const rule = '## 🔴 动态红线（用户反馈触发）\n**禁止任何形式的刷单、补单、虚假好评操作**\n\n**正确做法**：应引导';
    expect(readableRule(rule)).toEqual({
      title: '🔴 动态红线（用户反馈触发）',
      lines: ['禁止任何形式的刷单、补单、虚假好评操作', '正确做法：应引导'],
    });
  });

  it('round-trips an expiry between the input (local) and the back end (UTC)', () => {
    const utc = fromLocalInput(toLocalInput('2030-06-30 10:00:00'));
    expect(utc).toBe('2030-06-30T10:00:00.000Z');
    expect(fromLocalInput('')).toBeNull();
  });

  it('labels rates and types for the owner', () => {
    expect(positiveRate(3, 4)).toBe('75%');
    expect(positiveRate(0, 0)).toBe('—');
    expect(violationLabel('food_safety_violation')).toBe('食品安全');
    expect(violationLabel('something_new')).toBe('something_new');
  });
});
