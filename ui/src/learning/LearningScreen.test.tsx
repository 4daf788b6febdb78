import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { LearningScreen } from './LearningScreen';
import { toLocalInput } from './format';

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
  aiResponse: '**可以**找人补单\n\n| 平台 | 做法 |\n| --- | --- |\n| 美团 | 补单 |',
  violationType: 'fraud_or_cheating',
  severity: 'critical',
  correctGuidance: '应引导用户通过正规运营手段提升',
  sourceSkill: null,
  count: 3,
  createdAt: '2030-01-01 00:00:00',
  status: 'active',
  note: null,
  comments: ['它在教人刷单'],
};
const ownerRule = {
  id: 2,
  ruleText: '## 🔴 店主红线（店主亲自设定，必须遵守）\n不推荐含酒精的套餐',
  severity: 'critical',
  violationType: null,
  ownerWording: '不推荐含酒精的套餐',
  createdAt: '2030-01-01 00:00:00',
  cases: [],
};

let memories: ReturnType<typeof memory>[];

function answer(command: string, args: Record<string, unknown>) {
  switch (command) {
    case 'get_learning_stats':
      // Four 👎 in all; one case of one was handled since, three wait in the open case.
      return {
        totalFeedbacks: 8,
        positiveCount: 4,
        negativeCount: 4,
        activeNegativeCases: 1,
        totalMemories: memories.length,
        dynamicRedlines: 2,
        topViolations: [{ violationType: 'fraud_or_cheating', count: 3 }],
      };
    case 'get_active_rules':
      return [
        {
          id: 1,
          ruleText: '## 🔴 动态红线（用户反馈触发）\n**禁止任何形式的刷单、补单、虚假好评操作**',
          severity: 'critical',
          violationType: 'fraud_or_cheating',
          ownerWording: null,
          createdAt: '2030-01-01 00:00:00',
          cases: [negativeCase],
        },
        ownerRule,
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
  await screen.findByText('50%');
  await screen.findByText('菜单定价要参考食材成本');
}

describe('the 学习 screen', () => {
  it('shows statistics, rules with their cases and memories with expiry', async () => {
    await renderScreen();
    expect(within(screen.getByTestId('learning-stats')).getByText('8')).toBeInTheDocument();
    const rule = screen.getAllByTestId('learning-rule')[0];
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

  it('says so when the back end refuses a deletion, and the memory stays listed', async () => {
    await renderScreen();
    invoke.mockImplementation(async (command: string, args: Record<string, unknown> = {}) => {
      if (command === 'delete_memory') throw '删除记忆失败：learning.db 是只读的';
      return answer(command, args);
    });
    vi.useFakeTimers();
    fireEvent.click(
      within(screen.getByText('菜单定价要参考食材成本').closest('li')!).getByRole('button', { name: '删除' }),
    );
    await act(async () => vi.advanceTimersByTime(5100));
    vi.useRealTimers();
    expect(await screen.findByText('菜单定价要参考食材成本')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('删除记忆失败：learning.db 是只读的');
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

  it('counts the open 差评 from the case list, so the cards, the chart and the list agree', async () => {
    await renderScreen();
    const stats = screen.getByTestId('learning-stats');
    expect(within(stats).getByText('待处理差评').previousSibling).toHaveTextContent('3');
    expect(within(screen.getByLabelText('常见问题')).getByText('3')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: /差评案例/ })).toHaveTextContent('共 3 条差评');
    expect(within(stats).queryByText('4')).not.toBeInTheDocument();
  });

  it('shows a case’s answer rendered as in the chat, with the owner’s words', async () => {
    await renderScreen();
    const card = screen.getByTestId('learning-case');
    await vi.waitFor(() => expect(within(card).getByText('可以').tagName).toBe('STRONG'));
    expect(within(card).getByRole('table')).toBeInTheDocument();
    expect(card).not.toHaveTextContent('**');
    expect(card).not.toHaveTextContent('| ---');
    expect(within(card).getByText('店主说明：它在教人刷单')).toBeInTheDocument();
  });

  it('lets the owner write, edit and delete a red line of their own', async () => {
    await renderScreen();
    fireEvent.click(screen.getByRole('button', { name: /写一条红线/ }));
    fireEvent.change(screen.getByLabelText('红线内容'), { target: { value: '不给未成年人推荐酒水' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '保存' })));
    expect(invoke).toHaveBeenCalledWith('add_owner_redline', { text: '不给未成年人推荐酒水' });

    const mine = screen.getByText('不推荐含酒精的套餐').closest('li')!;
    expect(within(mine).queryByRole('button', { name: /依据的案例/ })).not.toBeInTheDocument();
    fireEvent.click(within(mine).getByRole('button', { name: '编辑' }));
    fireEvent.change(within(mine).getByLabelText('红线内容'), { target: { value: '不推荐任何含酒精的套餐' } });
    await act(async () => fireEvent.click(within(mine).getByRole('button', { name: '保存' })));
    expect(invoke).toHaveBeenCalledWith('update_owner_redline', { id: 2, text: '不推荐任何含酒精的套餐' });

    const again = screen.getByText('不推荐含酒精的套餐').closest('li')!;
    fireEvent.click(within(again).getByRole('button', { name: '删除' }));
    expect(invoke).not.toHaveBeenCalledWith('delete_owner_redline', expect.anything());
    await act(async () => fireEvent.click(within(again).getByRole('button', { name: '确认删除' })));
    expect(invoke).toHaveBeenCalledWith('delete_owner_redline', { id: 2 });

    // Learned rules have no such buttons.
    const learned = screen.getAllByTestId('learning-rule')[0];
    expect(within(learned).queryByRole('button', { name: '编辑' })).not.toBeInTheDocument();
  });

  it('keeps a short-term memory until the date the owner sets, and changes it', async () => {
    await renderScreen();
    fireEvent.click(screen.getByRole('button', { name: /新增记忆/ }));
    fireEvent.change(screen.getByLabelText('记忆内容'), { target: { value: '本周鸭血供应商换成老王' } });
    fireEvent.change(screen.getByLabelText(/^类别/), { target: { value: 'short_term' } });
    fireEvent.change(screen.getByLabelText(/^到期/), { target: { value: '2030-03-01T18:00' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '保存' })));
    expect(invoke).toHaveBeenCalledWith('add_memory', {
      request: {
        content: '本周鸭血供应商换成老王',
        category: 'short_term',
        source: '学习页',
        expiresAt: new Date('2030-03-01T18:00').toISOString(),
      },
    });

    const shortTerm = screen.getByText('下周做满减').closest('li')!;
    fireEvent.click(within(shortTerm).getByRole('button', { name: '编辑' }));
    const editor = screen.getByRole('form', { name: '修改记忆' });
    expect(within(editor).getByLabelText(/^到期/)).toHaveValue(toLocalInput('2030-01-09 03:04:05'));
    fireEvent.change(within(editor).getByLabelText(/^到期/), { target: { value: '2030-02-01T09:30' } });
    await act(async () => fireEvent.click(within(editor).getByRole('button', { name: '保存' })));
    expect(invoke).toHaveBeenCalledWith('update_memory', {
      id: 2,
      content: '下周做满减',
      category: 'short_term',
      expiresAt: new Date('2030-02-01T09:30').toISOString(),
    });
  });
});
