import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../lib/ipc', () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  listen: async () => () => {},
}));

import { useAppStore } from '../store';
import { SettingsScreen } from './SettingsScreen';

const initialState = useAppStore.getState();

beforeEach(() => {
  localStorage.clear();
  useAppStore.setState({ ...initialState, isAuthenticated: true, userName: 'chef', userEmail: 'chef@bistro.cn' }, true);
  invoke.mockReset();
  invoke.mockResolvedValue({ persistent: true });
});
afterEach(() => {
  vi.restoreAllMocks();
});

async function openForm(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole('button', { name: '➕ 配置自定义模型' }));
  return screen.getByRole('form', { name: '添加自定义模型' });
}

async function fill(user: ReturnType<typeof userEvent.setup>, form: HTMLElement, values: Record<string, string>) {
  for (const [label, value] of Object.entries(values)) {
    await user.type(within(form).getByLabelText(label), value);
  }
}

describe('account card and tabs', () => {
  it('shows the account and signs out', async () => {
    const user = userEvent.setup();
    render(<SettingsScreen />);
    expect(screen.getByText('chef@bistro.cn')).toBeInTheDocument();
    expect(screen.getByText('内测版')).toBeInTheDocument();
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual([
      '🤖模型配置',
      '💬微信集成',
      '🚀飞书集成',
      '💾数据',
      'ℹ️关于',
    ]);
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    expect(useAppStore.getState().isAuthenticated).toBe(false);
    expect(invoke).toHaveBeenCalledWith('logout');
  });
});

describe('custom models', () => {
  it('enables "确认添加" with name, key and model (the address may be empty), and marks only the first as active', async () => {
    const user = userEvent.setup();
    render(<SettingsScreen />);
    expect(screen.getByText('尚未配置自定义模型')).toBeInTheDocument();

    let form = await openForm(user);
    const add = () =>
      within(screen.getByRole('form', { name: '添加自定义模型' })).getByRole('button', { name: '确认添加' });
    await fill(user, form, { 显示名称: '我的GPT', 'API Base URL': 'https://api.example.com/v1' });
    expect(add()).toBeDisabled();
    await fill(user, form, { 'API Key': 'sk-one' });
    expect(add()).toBeDisabled();
    await fill(user, form, { 模型名称: 'gpt-4o' });
    expect(add()).toBeEnabled();
    await user.click(add());
    expect(screen.queryByRole('form', { name: '添加自定义模型' })).not.toBeInTheDocument();

    form = await openForm(user);
    await fill(user, form, { 显示名称: '本地模型', 'API Key': 'sk-two', 模型名称: 'qwen-local' });
    await user.click(add());

    const [first, second] = useAppStore.getState().customModels;
    expect(first).toMatchObject({
      provider: 'openai',
      name: '我的GPT',
      apiBase: 'https://api.example.com/v1',
      model: 'gpt-4o',
      maxTokens: 4096,
      temperature: 0.7,
      isActive: true,
    });
    expect(second).toMatchObject({ name: '本地模型', apiBase: '', model: 'qwen-local', isActive: false });
    // Keys go to the keyring, never into browser storage.
    expect(localStorage.getItem('koripan_custom_models')).not.toContain('sk-one');
    expect(invoke).toHaveBeenCalledWith('save_secret', { key: first.id, value: 'sk-one' });
  });

  it('switches the active model with "使用", the name and the automatic mode, and removes with "✕"', async () => {
    const user = userEvent.setup();
    const store = useAppStore.getState();
    const a = store.addCustomModel({ name: '模型A', apiKey: 'k', apiBase: '', model: 'a-1' });
    const b = store.addCustomModel({ name: '模型B', apiKey: 'k', apiBase: '', model: 'b-1' });
    render(<SettingsScreen />);
    const autoSwitch = screen.getByRole('switch', { name: '自动模式' });
    expect(autoSwitch).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByText('已开启 · Koripan 将自动选择最合适的模型处理你的请求')).toBeInTheDocument();

    const rowOf = (name: string) => screen.getByText(name).closest('li')!;
    await user.click(within(rowOf('模型B')).getByRole('button', { name: '使用' }));
    expect(useAppStore.getState().activeModelId).toBe(b);
    expect(within(rowOf('模型B')).getByText('使用中')).toBeInTheDocument();
    expect(autoSwitch).toHaveAttribute('aria-checked', 'false');
    expect(useAppStore.getState().currentModel).toBe('deepseek-v3');

    // Clicking the active model's name makes it inactive; another's makes that one active.
    await user.click(screen.getByText('模型B'));
    expect(useAppStore.getState().activeModelId).toBeNull();
    await user.click(screen.getByText('模型A'));
    expect(useAppStore.getState().activeModelId).toBe(a);

    // Turning the automatic mode on clears the choice; turning it off by itself chooses nothing.
    expect(autoSwitch).toHaveAttribute('aria-checked', 'false');
    await user.click(autoSwitch);
    expect(useAppStore.getState().activeModelId).toBeNull();
    expect(autoSwitch).toHaveAttribute('aria-checked', 'true');
    await user.click(autoSwitch);
    expect(useAppStore.getState().activeModelId).toBeNull();
    expect(autoSwitch).toHaveAttribute('aria-checked', 'true');

    useAppStore.getState().setActiveModel(a);
    await user.click(within(rowOf('模型A')).getByRole('button', { name: '删除 模型A' }));
    expect(useAppStore.getState().customModels.map((m) => m.id)).toEqual([b]);
    expect(useAppStore.getState().activeModelId).toBeNull();
    expect(autoSwitch).toHaveAttribute('aria-checked', 'true');
  });

  it('lists the three built-in models as available', () => {
    render(<SettingsScreen />);
    expect(screen.getByText('3 个可用')).toBeInTheDocument();
    for (const name of ['硅基流动 · Qwen3-32B', '阿里百炼 · Qwen-Max', 'DeepSeek V3']) {
      expect(within(screen.getByText(name).closest('li')!).getByText('可用')).toBeInTheDocument();
    }
  });
});

describe('webhook tabs', () => {
  it('tests the WeChat address through the back end and shows each state', async () => {
    const user = userEvent.setup();
    render(<SettingsScreen />);
    await user.click(screen.getByRole('tab', { name: /微信集成/ }));
    expect(screen.getByText('在企业微信群 → 群机器人 → 添加 → 复制Webhook地址')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /发送测试消息/ })).not.toBeInTheDocument();

    await user.click(screen.getByRole('switch', { name: '微信 / 企业微信集成' }));
    expect(useAppStore.getState().wechatConfig.enabled).toBe(true);
    expect(JSON.parse(localStorage.getItem('koripan_wechat_config')!).enabled).toBe(true);
    expect(screen.getByRole('button', { name: /发送测试消息/ })).toBeDisabled();

    const url = 'http://127.0.0.1:9/cgi-bin/webhook/send?key=k';
    await user.type(screen.getByLabelText('企业微信 Webhook 地址'), url);
    let answer!: (result: unknown) => void;
    invoke.mockImplementation((command: string) =>
      command === 'send_webhook_test' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null),
    );
    await user.click(screen.getByRole('button', { name: /发送测试消息/ }));
    expect(screen.getByRole('button', { name: /测试中/ })).toBeDisabled();
    expect(invoke).toHaveBeenCalledWith('send_webhook_test', { platform: 'wechat', webhookUrl: url });

    answer({ ok: true, message: '连接成功，测试消息已发送到企业微信群' });
    expect(await screen.findByText('✓ 连接成功')).toBeInTheDocument();
    expect(screen.getByTestId('webhook-detail')).toHaveTextContent('连接成功，测试消息已发送到企业微信群');
    expect(useAppStore.getState().wechatConfig.lastConnected).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(screen.getByTestId('last-connected')).toHaveTextContent('上次连接成功：');

    // The service refused the message: its own words are shown.
    const refusal =
      '企业微信拒绝了测试消息（错误码 93000）：invalid webhook url。请检查 Webhook 地址是否完整正确、机器人是否仍在群里';
    invoke.mockResolvedValue({ ok: false, message: refusal });
    await user.click(screen.getByRole('button', { name: /发送测试消息/ }));
    expect(await screen.findByText('✕ 连接失败')).toBeInTheDocument();
    expect(screen.getByTestId('webhook-detail')).toHaveTextContent(refusal);

    // A bare false shows the failure without a detail line.
    invoke.mockResolvedValue(false);
    await user.click(screen.getByRole('button', { name: /发送测试消息/ }));
    expect(await screen.findByText('✕ 连接失败')).toBeInTheDocument();
    expect(screen.queryByTestId('webhook-detail')).not.toBeInTheDocument();

    // Switching off hides the test but keeps the address.
    await user.click(screen.getByRole('switch', { name: '微信 / 企业微信集成' }));
    expect(screen.queryByRole('button', { name: /发送测试消息/ })).not.toBeInTheDocument();
    expect(useAppStore.getState().wechatConfig.webhookUrl).toBe(url);
  });

  it('keeps the Feishu settings apart and resets the result when the tab is built again', async () => {
    const user = userEvent.setup();
    useAppStore
      .getState()
      .updateFeishuConfig({ enabled: true, webhookUrl: 'https://open.feishu.cn/open-apis/bot/v2/hook/t' });
    invoke.mockResolvedValue(false);
    render(<SettingsScreen />);
    await user.click(screen.getByRole('tab', { name: /飞书集成/ }));
    expect(screen.getByText('通过飞书机器人推送Koripan 膳策通知')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /发送测试消息/ }));
    expect(await screen.findByText('✕ 连接失败')).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith('send_webhook_test', {
      platform: 'feishu',
      webhookUrl: 'https://open.feishu.cn/open-apis/bot/v2/hook/t',
    });
    expect(useAppStore.getState().feishuConfig.lastConnected).toBeUndefined();

    await user.click(screen.getByRole('tab', { name: /关于/ }));
    expect(screen.getByText('内测版本 · 功能持续更新中')).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: /飞书集成/ }));
    expect(screen.queryByText('✕ 连接失败')).not.toBeInTheDocument();
  });
});
