// An answer worth exporting: a table wider than a phone (ten numeric columns)
// and enough rows of advice to run past one screen.
export const DAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日', '合计', '环比', '备注'];
const TABLE = [
  `| 菜品 | ${DAYS.join(' | ')} |`,
  `| --- | ${DAYS.map(() => '---:').join(' | ')} |`,
  ...['宫保鸡丁', '水煮鱼', '麻婆豆腐', '回锅肉'].map(
    (dish, row) => `| ${dish} | ${DAYS.map((_, day) => (row + 1) * (day + 3) * 11).join(' | ')} |`,
  ),
].join('\n');
export const ANSWER = [
  '## 本周销量复盘',
  '',
  TABLE,
  '',
  ...Array.from({ length: 12 }, (_, i) => `${i + 1}. **第 ${i + 1} 条建议**：控制损耗，盘点后再下单。`),
  '',
  '> 最后一行：每周一复盘。',
].join('\n');

/** The provider's reply carrying ANSWER. */
export const answerReply = () => ({
  status: 200,
  body: { choices: [{ message: { role: 'assistant', content: ANSWER } }] },
});

