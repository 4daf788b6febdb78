import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { LearningScreen } from './LearningScreen';

const memory = (id: number, content: string, extra: Record<string, unknown> = {}) => ({
  id,
  category: 'long_term',
  content,
  keywords: [],
  source: '对话',
  createdAt: '2030-01-02 03:04:05',
  expiresAt: null,
  accessCount: 2,
  ...extra,
});
const negativeCase = {
  id: 7,
  userQuery: '怎么刷好评',
  aiResponse: '可以找人补单',
  violationType: 'fraud_or_cheating',
  severity: 'critical',
  correctGuidance: '应引导用户通过正规运营手段提升',
  sourceSkill: null,
  count: 3,
  createdAt: '2030-01-01 00:00:00',
  status: 'active',
  note: null,
};

let memories: ReturnType<typeof memory>[];

function answer(command: string, args: Record<string, unknown>) {
  switch (command) {
    case 'get_learning_stats':
      return {
        totalFeedbacks: 4,
        positiveCount: 3,
        negativeCount: 1,
        activeNegativeCases: 1,
        totalMemories: memories.length,
        dynamicRedlines: 1,
        topViolations: [{ violationType: 'fraud_or_cheating', count: 3 }],
      };
    case 'get_active_rules':
      return [
        {
          id: 1,
          ruleText: '## 🔴 动态红线（用户反馈触发）\n**禁止任何形式的刷单、补单、虚假好评操作**',
          severity: 'critical',
          violationType: 'fraud_or_cheating',
          createdAt: '2030-01-01 00:00:00',
          cases: [negativeCase],
        },
      ];
    case 'get_negative_cases':
      return [negativeCase];
    case 'list_memories':
      return { total: memories.length, items: memories };
    case 'delete_memory':
      memories = memories.filter((item) => item.id !== args.id);
      return null;
    default:
      return null;
  }
}

beforeEach(() => {
  memories = [
    memory(1, '菜单定价要参考食材成本'),
    memory(2, '下周做满减', { category: 'short_term', expiresAt: '2030-01-09 03:04:05' }),
  ];
  resetFakeIpc();
  invoke.mockImplementation(async (command: string, args: Record<string, unknown> = {}) => answer(command, args));
});
afterEach(() => {
  vi.useRealTimers();
});

async function renderScreen() {
  render(<LearningScreen />);
  await screen.findByText('75%');
  await screen.findByText('菜单定价要参考食材成本');
}

describe('the 学习 screen', () => {
  it('shows statistics, rules with their cases and memories with expiry', async () => {
    await renderScreen();
    expect(within(screen.getByTestId('learning-stats')).getByText('4')).toBeInTheDocument();
    const rule = screen.getByTestId('learning-rule');
    expect(within(rule).getByText('🔴 动态红线（用户反馈触发）')).toBeInTheDocument();
    fireEvent.click(within(rule).getByRole('button', { name: '依据的案例（1）' }));
    expect(within(rule).getByText('问：怎么刷好评')).toBeInTheDocument();
    expect(screen.getByText(/^到期 2030-01-0/)).toBeInTheDocument();
  });

  it('marks a case handled with the owner’s note', async () => {
    await renderScreen();
    const card = screen.getByTestId('learning-case');
    fireEvent.click(within(card).getByRole('button', { name: '已处理' }));
    fireEvent.change(within(card).getByLabelText('处理备注'), { target: { value: '已提醒店员' } });
    await act(async () => fireEvent.click(within(card).getByRole('button', { name: '确认已处理' })));
    expect(invoke).toHaveBeenCalledWith('resolve_case', { caseId: 7, note: '已提醒店员' });
  });

  it('deletes a memory only after five seconds, unless undone', async () => {
    await renderScreen();
    vi.useFakeTimers();
    const first = screen.getByText('菜单定价要参考食材成本').closest('li')!;
    fireEvent.click(within(first).getByRole('button', { name: '删除' }));
    expect(screen.queryByText('菜单定价要参考食材成本')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '撤销' }));
    expect(screen.getByText('菜单定价要参考食材成本')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(6000));
    expect(invoke).not.toHaveBeenCalledWith('delete_memory', expect.anything());

    fireEvent.click(
      within(screen.getByText('菜单定价要参考食材成本').closest('li')!).getByRole('button', { name: '删除' }),
    );
    await act(async () => vi.advanceTimersByTime(4900));
    expect(invoke).not.toHaveBeenCalledWith('delete_memory', expect.anything());
    await act(async () => vi.advanceTimersByTime(200));
    expect(invoke).toHaveBeenCalledWith('delete_memory', { id: 1 });
  });

  it('carries out a pending deletion when the screen closes', async () => {
    const { unmount } = render(<LearningScreen />);
    const item = await screen.findByText('下周做满减');
    fireEvent.click(within(item.closest('li')!).getByRole('button', { name: '删除' }));
    expect(invoke).not.toHaveBeenCalledWith('delete_memory', expect.anything());
    unmount();
    expect(invoke).toHaveBeenCalledWith('delete_memory', { id: 2 });
  });

  it('adds a memory and shows the back end’s error text', async () => {
    await renderScreen();
    invoke.mockImplementation(async (command: string, args: Record<string, unknown> = {}) => {
      if (command === 'add_memory') throw '记忆内容太长：最多 2000 个字（现在 2001 个），请精简后再保存';
      return answer(command, args);
    });
    fireEvent.click(screen.getByRole('button', { name: /新增记忆/ }));
    fireEvent.change(screen.getByLabelText('记忆内容'), { target: { value: '周末晚市多排一人' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '保存' })));
    expect(invoke).toHaveBeenCalledWith('add_memory', {
      request: { content: '周末晚市多排一人', category: 'long_term', source: '学习页' },
    });
    expect(await screen.findByRole('alert')).toHaveTextContent('记忆内容太长');
  });
});
