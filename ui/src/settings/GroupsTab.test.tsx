import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import type { Group, GroupChange } from '../lib/commands';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { GroupsTab } from './GroupsTab';

// The back end's groups: addresses and secrets go in, only a hint comes back.
function fakeGroupBackEnd(groups: Group[], testReply = { ok: true, message: '连接成功，测试消息已发送到「后厨群」' }) {
  invoke.mockImplementation(async (command: string, args: Record<string, unknown>) => {
    if (command === 'list_groups') return groups.map((group) => ({ ...group }));
    if (command === 'save_group') {
      const change = args as unknown as GroupChange;
      if (!/^https?:\/\//.test(change.webhookUrl ?? ''))
        throw 'Webhook 地址无效：请填写以 https:// 或 http:// 开头的完整地址';
      const group: Group = {
        id: `group-${groups.length + 1}`,
        platform: change.platform,
        name: change.name,
        address: `${new URL(change.webhookUrl!).host} …${change.webhookUrl!.slice(-4)}`,
        hasSecret: Boolean(change.secret),
        storage: 'keyring',
      };
      groups.push(group);
      return group;
    }
    if (command === 'delete_group') {
      groups.splice(
        groups.findIndex((group) => group.id === args.id),
        1,
      );
      return null;
    }
    if (command === 'test_group') return testReply;
    return null;
  });
}

beforeEach(() => {
  resetAppStore({ isAuthenticated: true });
  resetFakeIpc();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('群通知', () => {
  it('adds a signed Feishu group and shows only the hint of its address', async () => {
    const user = userEvent.setup();
    fakeGroupBackEnd([]);
    render(<GroupsTab />);
    expect(await screen.findByText('还没有群。添加一个群机器人，就能把回答发到群里。')).toBeInTheDocument();
    // WeChat Work robots do not sign: no secret field for them.
    expect(screen.getByText('在企业微信群 → 群机器人 → 添加 → 复制Webhook地址')).toBeInTheDocument();
    expect(screen.queryByLabelText('签名密钥（可选）')).not.toBeInTheDocument();

    await user.selectOptions(screen.getByLabelText('平台'), 'feishu');
    await user.click(screen.getByLabelText('群名称'));
    await user.paste('后厨群');
    const url = 'https://open.feishu.cn/open-apis/bot/v2/hook/token-9f3a';
    // Addresses and secrets are pasted, as owners copy them from the chat app.
    await user.click(screen.getByLabelText('Webhook 地址'));
    await user.paste(url);
    await user.click(screen.getByLabelText('签名密钥（可选）'));
    await user.paste('SECsecret');
    await user.click(screen.getByRole('button', { name: '添加群' }));

    expect(invoke).toHaveBeenCalledWith('save_group', {
      platform: 'feishu',
      name: '后厨群',
      webhookUrl: url,
      secret: 'SECsecret',
    });
    const row = await screen.findByTestId('group-row');
    expect(row).toHaveTextContent('飞书后厨群open.feishu.cn …9f3a已设签名');
    expect(document.body).not.toHaveTextContent('SECsecret');
    expect(screen.getByLabelText('Webhook 地址')).toHaveValue('');
  });

  it('shows why a group was not added', async () => {
    const user = userEvent.setup();
    fakeGroupBackEnd([]);
    render(<GroupsTab />);
    await user.click(screen.getByLabelText('群名称'));
    await user.paste('前厅');
    await user.click(screen.getByLabelText('Webhook 地址'));
    await user.paste('qyapi.weixin.qq.com/x');
    await user.click(screen.getByRole('button', { name: '添加群' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Webhook 地址无效');
  });

  it('tests and deletes a group, showing each result in place', async () => {
    const user = userEvent.setup();
    const groups: Group[] = [
      {
        id: 'group-1',
        platform: 'wecom',
        name: '后厨群',
        address: 'qyapi.weixin.qq.com …a3f9',
        hasSecret: false,
        storage: 'memory',
      },
    ];
    fakeGroupBackEnd(groups);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<GroupsTab />);
    const row = await screen.findByTestId('group-row');
    expect(row).toHaveTextContent('仅本次运行');
    expect(screen.getByText(/系统钥匙串不可用/)).toBeInTheDocument();

    await user.click(within(row).getByRole('button', { name: /发送测试消息/ }));
    expect(await within(row).findByText('✓ 连接成功')).toBeInTheDocument();
    expect(within(row).getByTestId('webhook-detail')).toHaveTextContent('连接成功，测试消息已发送到「后厨群」');
    expect(invoke).toHaveBeenCalledWith('test_group', { id: 'group-1' });

    const refusal = '企业微信拒绝了消息（错误码 93000）：invalid webhook url。Webhook 地址或 key 不对';
    invoke.mockImplementationOnce(async () => ({ ok: false, message: refusal }));
    await user.click(within(row).getByRole('button', { name: /发送测试消息/ }));
    expect(await within(row).findByText('✕ 连接失败')).toBeInTheDocument();
    expect(within(row).getByTestId('webhook-detail')).toHaveTextContent(refusal);

    await user.click(within(row).getByRole('button', { name: /删除/ }));
    expect(invoke).toHaveBeenCalledWith('delete_group', { id: 'group-1' });
    await waitFor(() => expect(screen.queryByTestId('group-row')).not.toBeInTheDocument());
  });
});
