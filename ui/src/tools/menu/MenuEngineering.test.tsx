import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/ipc', () => import('../../test/fakeIpc'));

import type { MenuAnalysis } from '../../lib/commands';
import { useAppStore } from '../../store';
import { invoke, resetFakeIpc } from '../../test/fakeIpc';
import { MenuEngineering } from './MenuEngineering';

const MATRIX = {
  star: { quadrant: '明星(高利高销)', action: '重点推广', color: '#22c55e' },
  plowhorse: { quadrant: '耕牛(高利低销)', action: '优化展示位置', color: '#3b82f6' },
  puzzle: { quadrant: '谜题(低利高销)', action: '微调提价', color: '#f59e0b' },
  dog: { quadrant: '瘦狗(低利低销)', action: '果断删除', color: '#ef4444' },
};

const ANALYSIS: MenuAnalysis = {
  period: ['2026-11-01', '2026-11-30'],
  sources: [{ fileName: '销售.csv', sheet: 'CSV', headerRow: 3, rowsRead: 3 }],
  dishes: [
    {
      name: '酸菜鱼',
      category: '热菜',
      quantity: 50,
      revenue: 3400,
      avgPrice: 68,
      foodCost: 20,
      costSource: 'card',
      contributionMargin: 48,
      popularityShare: 0.625,
      highPopularity: true,
      highMargin: true,
      quadrant: 'star',
      label: '明星(高利高销)',
    },
    {
      name: '拍黄瓜',
      category: '凉菜',
      quantity: 30,
      revenue: 360,
      avgPrice: 12,
      foodCost: 4.2,
      costSource: 'rate',
      contributionMargin: 7.8,
      popularityShare: 0.375,
      highPopularity: true,
      highMargin: false,
      quadrant: 'puzzle',
      label: '谜题(低利高销)',
    },
  ],
  thresholds: { popularityShare: 0.35, contributionMargin: 32.925 },
  totals: { quantity: 80, revenue: 3760 },
  unmatchedCosts: ['酸辣汤'],
  skipped: [
    { fileName: '销售.csv', row: 6, reason: '合计行，不是菜品' },
    { fileName: '销售.csv', row: 5, reason: '没有成本：成本文件中没有这道菜，也没有填写默认成本率，不参与分析：米饭' },
  ],
};

beforeEach(() => {
  resetFakeIpc();
  useAppStore.setState({ intent: null, activeTab: 'tools' });
});

const salesFile = () => new File(['菜名,数量,金额\n酸菜鱼,50,3400\n'], '销售.csv', { type: 'text/csv' });

describe('MenuEngineering', () => {
  it('sends the picked files and rate, then shows the chart, the table and what was left out', async () => {
    invoke.mockResolvedValue(ANALYSIS);
    render(<MenuEngineering matrix={MATRIX} />);
    await userEvent.upload(screen.getByTestId('menu-sales-file'), salesFile());
    await userEvent.upload(screen.getByTestId('menu-cost-file'), new File(['菜品名称,成本\n'], '成本.csv'));
    await userEvent.type(screen.getByLabelText(/默认成本率/), '35');
    await userEvent.click(screen.getByRole('button', { name: '开始分析' }));
    expect(await screen.findByTestId('menu-chart')).toBeInTheDocument();

    const [command, args] = invoke.mock.calls[0];
    expect(command).toBe('analyze_menu');
    expect(args.request.defaultCostRate).toBe(0.35);
    expect(args.request.sales[0].fileName).toBe('销售.csv');
    expect(
      new TextDecoder().decode(Uint8Array.from(atob(args.request.sales[0].dataBase64), (c) => c.charCodeAt(0))),
    ).toBe('菜名,数量,金额\n酸菜鱼,50,3400\n');
    expect(args.request.costs.fileName).toBe('成本.csv');
    expect(screen.getAllByTestId('menu-chart-dot')).toHaveLength(2);
    expect(screen.getAllByTestId('menu-chart-cut')).toHaveLength(2);
    const rows = within(screen.getByTestId('menu-table')).getAllByRole('row');
    expect(rows[1]).toHaveTextContent('酸菜鱼热菜50¥3400.00¥68.00¥20.00¥48.0062.5%明星(高利高销)');
    expect(rows[2]).toHaveTextContent('¥4.20（估）');
    expect(screen.getByText(/没有成本、未参与分析的菜（1）/)).toBeInTheDocument();
    expect(screen.getByText(/成本表中没有销量的菜：酸辣汤/)).toBeInTheDocument();
    expect(screen.getByText('销售.csv 第 6 行：合计行，不是菜品')).toBeInTheDocument();
  });

  it("opens the pickers from buttons of its own, so no browser's file control shows its own words", async () => {
    render(<MenuEngineering matrix={MATRIX} />);
    const opened = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
      expect(this).toBe(screen.getByTestId('menu-cost-file'));
    });
    for (const id of ['menu-sales-file', 'menu-cost-file']) expect(screen.getByTestId(id)).not.toBeVisible();
    await userEvent.click(screen.getByRole('button', { name: '成本卡或配方表（选填）：选择文件' }));
    expect(opened).toHaveBeenCalledTimes(1);
    opened.mockRestore();
    await userEvent.upload(screen.getByTestId('menu-sales-file'), salesFile());
    expect(screen.getByText('销售.csv')).toBeInTheDocument();
  });

  it('sorts the table by a column, toggling the direction', async () => {
    invoke.mockResolvedValue(ANALYSIS);
    render(<MenuEngineering matrix={MATRIX} />);
    await userEvent.upload(screen.getByTestId('menu-sales-file'), salesFile());
    await userEvent.click(screen.getByRole('button', { name: '开始分析' }));
    const table = await screen.findByTestId('menu-table');
    const firstDish = () => within(table).getAllByRole('row')[1].querySelector('td')?.textContent;
    expect(firstDish()).toBe('酸菜鱼');
    await userEvent.click(within(table).getByRole('button', { name: '单份毛利' }));
    expect(firstDish()).toBe('酸菜鱼');
    await userEvent.click(within(table).getByRole('button', { name: /单份毛利/ }));
    expect(firstDish()).toBe('拍黄瓜');
    expect(within(table).getByRole('columnheader', { name: /单份毛利/ })).toHaveAttribute('aria-sort', 'ascending');
  });

  it('puts the analysis into the conversation input and opens the chat', async () => {
    invoke.mockResolvedValue(ANALYSIS);
    render(<MenuEngineering matrix={MATRIX} />);
    await userEvent.upload(screen.getByTestId('menu-sales-file'), salesFile());
    await userEvent.click(screen.getByRole('button', { name: '开始分析' }));
    await userEvent.click(await screen.findByRole('button', { name: '发送到对话' }));
    const { intent, activeTab } = useAppStore.getState();
    expect(activeTab).toBe('chat');
    expect(intent && 'input' in intent && intent.input).toContain('| 酸菜鱼 | 明星(高利高销) | 50 |');
  });

  it.each([
    ['no file', null, '', '请先选择收银系统导出的菜品销售表'],
    ['a rate out of range', salesFile, '120', '默认成本率请填 1 到 99 之间的百分数'],
  ])('refuses %s before calling the back end', async (_label, file, rate, message) => {
    render(<MenuEngineering matrix={MATRIX} />);
    if (file) await userEvent.upload(screen.getByTestId('menu-sales-file'), file());
    if (rate) await userEvent.type(screen.getByLabelText(/默认成本率/), rate);
    await userEvent.click(screen.getByRole('button', { name: '开始分析' }));
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('shows the back end’s error text', async () => {
    invoke.mockRejectedValue(new Error('在「日报.csv」中没有找到菜品销售表。找到的列：日期、营业额'));
    render(<MenuEngineering matrix={MATRIX} />);
    await userEvent.upload(screen.getByTestId('menu-sales-file'), salesFile());
    await userEvent.click(screen.getByRole('button', { name: '开始分析' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      '分析失败：在「日报.csv」中没有找到菜品销售表。找到的列：日期、营业额',
    );
  });
});
