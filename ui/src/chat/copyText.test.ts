import { describe, expect, it } from 'vitest';
import { answerAsShownText } from './copyText';

describe('copying an answer', () => {
  it('copies the text as shown, and tables as tab-separated rows for a spreadsheet', () => {
    const answer = [
      '## 本周采购',
      '',
      '> **注意**：冻品先检温',
      '',
      '| 食材 | 用量 | 单价 |',
      '|---|:---:|---:|',
      '| **鸭血** | 20 斤 | `8` 元 |',
      '| 毛肚 | 10 斤 | 35 元 |',
      '',
      '- 周末晚市*多排*一名服务员，见[排班表](https://example.com)',
    ].join('\n');
    expect(answerAsShownText(answer)).toBe(
      [
        '本周采购',
        '',
        '注意：冻品先检温',
        '',
        '食材\t用量\t单价',
        '鸭血\t20 斤\t8 元',
        '毛肚\t10 斤\t35 元',
        '',
        '• 周末晚市多排一名服务员，见排班表',
      ].join('\n'),
    );
  });

  it('keeps code blocks as they are written', () => {
    expect(answerAsShownText('看这里：\n```\na | b\n**x**\n```')).toBe('看这里：\na | b\n**x**');
  });
});
