import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import type { Group } from '../lib/commands';
import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { groupMessageTitle, SendToGroupPanel } from './SendToGroup';

const kitchen: Group = {
  id: 'group-1',
  platform: 'wecom',
  name: '后厨群',
  address: 'qyapi.weixin.qq.com …a3f9',
  hasSecret: false,
  storage: 'keyring',
};
const answer = '## 本周菜品\n\n| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |';
const parts = [
  { title: '本周哪些菜该下架？（1/2）', markdown: '## 本周菜品' },
  { title: '本周哪些菜该下架？（2/2）', markdown: '| 菜品 | 销量 |\n|---|---|\n| 红烧肉 | 12 |' },
];

function fakeBackEnd(groups: Group[], send: () => Promise<unknown>) {
  invoke.mockImplementation(async (command: string) => {
    if (command === 'list_groups') return groups;
    if (command === 'preview_group_message') return { parts };
    if (command === 'send_to_group') return send();
    return null;
  });
}

beforeEach(() => {
  resetAppStore({ isAuthenticated: true });
  resetFakeIpc();
});

describe('发送到群', () => {
  it('previews the parts, sends, and shows the result in place', async () => {
    const user = userEvent.setup();
    let deliver!: (reply: unknown) => void;
    fakeBackEnd([kitchen], () => new Promise((resolve) => (deliver = resolve)));
    const onClose = vi.fn();
    render(<SendToGroupPanel question={'  本周哪些菜该下架？ '} answer={answer} onClose={onClose} />);

    await user.click(await screen.findByRole('button', { name: '企业微信 · 后厨群' }));
    expect(invoke).toHaveBeenCalledWith('preview_group_message', {
      id: 'group-1',
      title: '本周哪些菜该下架？',
      markdown: answer,
    });
    expect(screen.getByTestId('group-send-summary')).toHaveTextContent('将以 2 条消息发送到「后厨群」');
    expect(screen.getByText('本周哪些菜该下架？（2/2）')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '发送' }));
    expect(screen.getByRole('button', { name: '发送中...' })).toBeDisabled();
    expect(invoke).toHaveBeenCalledWith('send_to_group', {
      id: 'group-1',
      title: '本周哪些菜该下架？',
      markdown: answer,
    });
    deliver({ ok: true, parts: 2, message: '已发送到「后厨群」，共 2 条' });
    expect(await screen.findByTestId('group-send-result')).toHaveTextContent('✓ 已发送到「后厨群」，共 2 条');
    await user.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [
      'a refusal',
      async () => ({
        ok: false,
        parts: 1,
        message: '第 2/2 条没有发出（前 1 条已发送）：企业微信拒绝了消息（错误码 40058）',
      }),
    ],
    ['a failed call', () => Promise.reject('找不到这个群：它可能已被删除，请刷新列表')],
  ])('shows %s as a failure with its reason', async (_label, send) => {
    const user = userEvent.setup();
    fakeBackEnd([kitchen], send);
    render(<SendToGroupPanel question="q" answer={answer} onClose={() => {}} />);
    await user.click(await screen.findByRole('button', { name: '企业微信 · 后厨群' }));
    await user.click(screen.getByRole('button', { name: '发送' }));
    const result = await screen.findByTestId('group-send-result');
    expect(result.textContent).toMatch(/^✕ (第 2\/2 条没有发出|找不到这个群)/);
  });

  it('sends the owner to the settings when there is no group yet', async () => {
    const user = userEvent.setup();
    fakeBackEnd([], async () => null);
    const onClose = vi.fn();
    render(<SendToGroupPanel question="q" answer={answer} onClose={onClose} />);
    await user.click(await screen.findByRole('button', { name: '去设置' }));
    expect(useAppStore.getState()).toMatchObject({
      activeTab: 'settings',
      intent: { page: 'settings', tab: 'groups' },
    });
    expect(onClose).toHaveBeenCalled();
  });

  it('titles the message with the question, shortened', () => {
    expect(groupMessageTitle('')).toBe('Koripan 膳策 回答');
    expect(groupMessageTitle('一二三四五六七八九十'.repeat(4))).toBe(`${'一二三四五六七八九十'.repeat(3)}…`);
  });
});
