import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { ToolsPage } from './ToolsPage';

const CATALOGUE = [
  {
    id: 'cost-calculator',
    name: '成本计算器',
    category: '财务',
    description: '菜品成本、毛利率、售价一键计算',
    icon: 'Calculator',
  },
  { id: 'menu-matrix', name: '菜单工程矩阵', category: '产品', description: '四象限分析', icon: 'Grid3x3' },
  { id: 'staff-scheduler', name: '排班表生成', category: '人力', description: '自动生成排班表', icon: 'Calendar' },
];
const COST_RESULT = {
  input: { food_cost: 12, target_margin_pct: 30 },
  result: {
    gross_margin_pct: '70.0%',
    gross_profit_per_unit: '¥28.00',
    price_range_high: '¥44.00',
    price_range_low: '¥36.00',
    suggested_price: '¥40.00',
  },
  tool: '成本计算器',
};

beforeEach(() => {
  resetFakeIpc();
  invoke.mockImplementation(async (command: string, args?: { toolId?: string }) => {
    if (command === 'list_tools') return CATALOGUE;
    if (command === 'execute_tool' && args?.toolId === 'cost-calculator') return COST_RESULT;
    if (command === 'execute_tool' && args?.toolId === 'menu-matrix') {
      return {
        matrix: { star: { quadrant: '明星(高利高销)', action: '重点推广', color: '#22c55e' } },
        tip: '每季度做一次',
        tool: '菜单工程矩阵',
      };
    }
    throw new Error('unexpected');
  });
  useAppStore.setState({ intent: null, activeTab: 'tools' });
});

describe('ToolsPage', () => {
  it('shows runnable tools as cards and the others as coming soon', async () => {
    render(<ToolsPage />);
    expect(await screen.findByTestId('tool-cost-calculator')).toBeEnabled();
    expect(screen.getByTestId('tool-staff-scheduler')).toBeDisabled();
    expect(within(screen.getByTestId('tool-staff-scheduler')).getByText('即将推出')).toBeInTheDocument();
  });

  it('refuses bad input in Chinese, runs the calculator and sends the summary to the chat', async () => {
    const user = userEvent.setup();
    render(<ToolsPage />);
    await user.click(await screen.findByTestId('tool-cost-calculator'));
    const cost = screen.getByLabelText('单份食材成本');
    expect(cost).toHaveAttribute('placeholder', '例如 12');

    await user.type(cost, 'abc');
    await user.click(screen.getByRole('button', { name: '计算' }));
    expect(screen.getByRole('alert')).toHaveTextContent('单份食材成本请填写数字');
    expect(invoke).not.toHaveBeenCalledWith('execute_tool', expect.anything());

    await user.clear(cost);
    await user.type(cost, '12');
    await user.click(screen.getByRole('button', { name: '计算' }));
    expect(invoke).toHaveBeenCalledWith('execute_tool', { toolId: 'cost-calculator', params: { food_cost: 12 } });
    const result = await screen.findByTestId('tool-result');
    expect(within(result).getByText('¥40.00')).toBeInTheDocument();

    await user.click(within(result).getByRole('button', { name: '发送到对话' }));
    expect(useAppStore.getState().activeTab).toBe('chat');
    const { intent } = useAppStore.getState();
    expect(intent && 'input' in intent && intent.input).toContain('- 建议售价：¥40.00');
  });

  it('shows how it reads "12万" or 0.35, and clears the old result when an input is refused', async () => {
    const user = userEvent.setup();
    render(<ToolsPage />);
    await user.click(await screen.findByTestId('tool-cost-calculator'));
    await user.type(screen.getByLabelText('单份食材成本'), '1.2千');
    expect(screen.getByTestId('reading-food_cost')).toHaveTextContent('按 1200 元计算');
    await user.type(screen.getByLabelText(/食材成本占售价/), '0.35');
    expect(screen.getByTestId('reading-target_margin')).toHaveTextContent('按 35% 计算');
    await user.click(screen.getByRole('button', { name: '计算' }));
    expect(invoke).toHaveBeenCalledWith('execute_tool', {
      toolId: 'cost-calculator',
      params: { food_cost: 1200, target_margin: 35 },
    });
    expect(await screen.findByTestId('tool-result')).toBeInTheDocument();

    await user.clear(screen.getByLabelText('单份食材成本'));
    await user.type(screen.getByLabelText('单份食材成本'), '0');
    await user.click(screen.getByRole('button', { name: '计算' }));
    expect(screen.getByRole('alert')).toHaveTextContent('食材成本必须大于 0');
    expect(screen.queryByTestId('tool-result')).not.toBeInTheDocument();
  });

  it("applies the pricing strategies to the owner's price and scores a site from the owner's ratings", async () => {
    invoke.mockImplementation(async (command: string, args?: { toolId?: string }) => {
      if (command === 'list_tools') {
        return [
          { id: 'pricing-psychology', name: '心理定价器', category: '产品', description: '定价', icon: 'Tag' },
          { id: 'location-scorecard', name: '选址打分卡', category: '开店', description: '打分', icon: 'MapPin' },
        ];
      }
      if (args?.toolId === 'pricing-psychology') {
        return { strategies: [{ name: '分级选择', example: '小份38', theory: '中间选项' }], tool: '心理定价器' };
      }
      return {
        dimensions: [
          { name: '人流量', weight: '25%', max_score: 250, items: ['工作日日流量'] },
          { name: '可见性', weight: '15%', max_score: 150, items: ['招牌可见距离', '门面宽度'] },
        ],
        passing_score: 280,
        excellent_score: 340,
        total_max: 400,
        tool: '选址打分卡',
      };
    });
    const user = userEvent.setup();
    const { unmount } = render(<ToolsPage />);
    await user.click(await screen.findByTestId('tool-pricing-psychology'));
    await user.type(await screen.findByLabelText('你的菜价'), '58元');
    expect(screen.getByText('👉 小份 38 / 中份 58(推荐) / 大份 88')).toBeInTheDocument();
    unmount();

    render(<ToolsPage />);
    await user.click(await screen.findByTestId('tool-location-scorecard'));
    expect(await screen.findByText(/本卡共 2 个维度、3 项考察/)).toBeInTheDocument();
    await user.type(screen.getByLabelText('人流量打分'), '8');
    expect(screen.getByTestId('site-score')).toHaveTextContent('总分 200 / 400 · 已打分 1/2 个维度');
    await user.type(screen.getByLabelText('可见性打分'), '６');
    expect(screen.getByTestId('site-score')).toHaveTextContent('总分 290 / 400 · 👍 达到及格线');
  });

  it('shows a reference card at once, as a table', async () => {
    const user = userEvent.setup();
    render(<ToolsPage />);
    await user.click(await screen.findByTestId('tool-menu-matrix'));
    const result = await screen.findByTestId('tool-result');
    expect(within(result).getByRole('table')).toHaveTextContent('明星(高利高销)重点推广');
  });
});
