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
  useAppStore.setState({ pendingChatInput: null, activeTab: 'tools' });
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
    expect(useAppStore.getState().pendingChatInput).toContain('- 建议售价：¥40.00');
  });

  it('shows a reference card at once, as a table', async () => {
    const user = userEvent.setup();
    render(<ToolsPage />);
    await user.click(await screen.findByTestId('tool-menu-matrix'));
    const result = await screen.findByTestId('tool-result');
    expect(within(result).getByRole('table')).toHaveTextContent('明星(高利高销)重点推广');
  });
});
