import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { builtinEndpoints, fakeEndpointBackEnd } from '../test/fakeEndpoints';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { SettingsScreen } from './SettingsScreen';

beforeEach(() => {
  localStorage.clear();
  resetAppStore({ isAuthenticated: true, userName: 'chef', userEmail: 'chef@bistro.cn' });
  resetFakeIpc();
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
      '🏪我的门店',
      '🤖模型配置',
      '👥群通知',
      '💾数据',
      'ℹ️关于',
      '🔤显示与快捷键',
    ]);
    await user.click(screen.getByRole('button', { name: '退出登录' }));
    expect(useAppStore.getState().isAuthenticated).toBe(false);
    expect(invoke).toHaveBeenCalledWith('logout');
  });

  it.each([
    ['the tab another page asked for', { page: 'settings', tab: 'groups' } as const, '👥群通知'],
    ['模型配置 without a request', 'settings' as const, '🤖模型配置'],
  ])('opens at %s, and at 模型配置 the next time', (_label, destination, selected) => {
    invoke.mockResolvedValue([]);
    useAppStore.getState().navigate(destination);
    const { unmount } = render(<SettingsScreen />);
    expect(screen.getByRole('tab', { selected: true })).toHaveTextContent(selected);
    unmount();
    render(<SettingsScreen />);
    expect(screen.getByRole('tab', { selected: true })).toHaveTextContent('🤖模型配置');
  });
});

// The back end's endpoints: three built-in ones and the owner's own; keys never come back.
function fakeEndpoints() {
  return fakeEndpointBackEnd(
    builtinEndpoints({
      dashscope: { keySource: 'memory', keyHint: 'ab12' },
      deepseek: { keySource: 'env', keyHint: '9c3a' },
    }),
  );
}

describe('built-in models', () => {
  it('name the model actually used and say honestly where each key comes from', async () => {
    fakeEndpoints();
    render(<SettingsScreen />);
    const card = async (id: string) => screen.findByTestId(`endpoint-${id}`);
    expect(within(await card('siliconflow')).getByTestId('key-status')).toHaveTextContent('未配置密钥');
    expect(within(await card('dashscope')).getByTestId('key-status')).toHaveTextContent('仅本次运行有效');
    expect(within(await card('deepseek')).getByTestId('key-status')).toHaveTextContent('已配置（环境变量）');
    expect(within(await card('deepseek')).getByText('DeepSeek · deepseek-flash')).toBeInTheDocument();
    expect(screen.getByText('2 个已配置')).toBeInTheDocument();
    expect(screen.queryByText(/可直接使用/)).not.toBeInTheDocument();
  });

  it('tests a pasted key first and saves it only when it works', async () => {
    const user = userEvent.setup();
    const backEnd = fakeEndpoints();
    render(<SettingsScreen />);
    const card = await screen.findByTestId('endpoint-siliconflow');
    const key = within(card).getByLabelText('API Key');
    expect(key).toHaveAttribute('type', 'password');
    await user.type(key, 'sk-silicon-7f3a');
    await user.click(within(card).getByRole('button', { name: '显示密钥' }));
    expect(key).toHaveAttribute('type', 'text');

    await user.click(within(card).getByRole('button', { name: '测试连接' }));
    expect(invoke).toHaveBeenCalledWith('test_endpoint', { id: 'siliconflow', request: { apiKey: 'sk-silicon-7f3a' } });
    expect(await within(card).findByTestId('test-result')).toHaveTextContent('✅ 连接成功：Qwen/Qwen3-32B 已应答');
    expect(invoke).toHaveBeenCalledWith('save_endpoint', { request: { id: 'siliconflow', apiKey: 'sk-silicon-7f3a' } });
    expect(within(card).getByTestId('test-result')).toHaveTextContent('已保存');
    expect(within(card).getByTestId('test-result')).toHaveTextContent('https://api.siliconflow.cn/v1/chat/completions');
    expect(within(card).getByTestId('key-status')).toHaveTextContent('已配置');
    expect(key).toHaveValue('');
    expect(key).toHaveAttribute('placeholder', '已保存（末尾 7f3a），输入新密钥可替换');

    backEnd.setTest({
      ok: false,
      status: 401,
      latencyMs: 80,
      message: 'API Key 无效：请检查是否复制完整（HTTP 401） — Invalid token',
    });
    // A mistyped key fails its test and never replaces the key that works.
    await user.type(key, 'sk-typo-0000');
    await user.click(within(card).getByRole('button', { name: '测试连接' }));
    expect(await within(card).findByText(/API Key 无效/)).toBeInTheDocument();
    expect(within(card).getByTestId('test-result')).toHaveTextContent('⚠️');
    expect(within(card).getByTestId('test-result')).toHaveTextContent('未保存，原来的设置不变');
    expect(invoke).not.toHaveBeenCalledWith(
      'save_endpoint',
      expect.objectContaining({ request: expect.objectContaining({ apiKey: 'sk-typo-0000' }) }),
    );
    expect(key).toHaveAttribute('placeholder', '已保存（末尾 7f3a），输入新密钥可替换');
    // "保存" saves it all the same, when the owner says so.
    await user.click(within(card).getByRole('button', { name: '保存' }));
    await waitFor(() => expect(key).toHaveAttribute('placeholder', '已保存（末尾 0000），输入新密钥可替换'));
  });

  it('changes the address and model under "高级" and shows a refused address', async () => {
    const user = userEvent.setup();
    fakeEndpoints();
    render(<SettingsScreen />);
    const card = await screen.findByTestId('endpoint-deepseek');
    await user.click(within(card).getByText('高级'));
    const model = within(card).getByLabelText('模型名称 (Model ID)');
    await user.clear(model);
    await user.type(model, 'deepseek-v4-pro');
    await user.click(within(card).getByRole('button', { name: '保存' }));
    expect(invoke).toHaveBeenCalledWith('save_endpoint', { request: { id: 'deepseek', model: 'deepseek-v4-pro' } });
    expect(await within(card).findByText('DeepSeek · deepseek-v4-pro')).toBeInTheDocument();

    invoke.mockImplementationOnce(async () => {
      throw 'API 地址需以 http:// 或 https:// 开头，例如 https://api.example.com/v1';
    });
    const address = within(card).getByLabelText('API 地址 (Base URL)');
    await user.clear(address);
    await user.type(address, 'api.deepseek.com');
    await user.click(within(card).getByRole('button', { name: '保存' }));
    expect(await within(card).findByText(/API 地址需以 http:\/\/ 或 https:\/\/ 开头/)).toBeInTheDocument();
  });

  it('says why when the back end cannot read its settings file', async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === 'list_endpoints')
        throw '读取模型配置失败: /home/a/.koripan/endpoints.json 已损坏（parse error），请修正或删除该文件后重试';
      return null;
    });
    render(<SettingsScreen />);
    expect(await screen.findByRole('alert')).toHaveTextContent('endpoints.json 已损坏');
  });

  it("offers the provider's own model list beside the model field", async () => {
    const user = userEvent.setup();
    fakeEndpointBackEnd(builtinEndpoints({ deepseek: { keySource: 'keyring', keyHint: '9c3a' } }), (command, args) => {
      if (command !== 'list_models') return null;
      if (args.id === 'siliconflow') throw '还没有 API Key：请先填写并保存，再读取模型列表';
      return [{ id: 'deepseek-flash' }, { id: 'deepseek-v4-pro' }];
    });
    render(<SettingsScreen />);
    const card = await screen.findByTestId('endpoint-deepseek');
    await user.click(within(card).getByText('高级'));
    await user.click(within(card).getByRole('button', { name: '从服务商的模型列表中选择' }));
    expect(invoke).toHaveBeenCalledWith('list_models', { id: 'deepseek' });
    const picker = await within(card).findByLabelText('服务商的模型');
    expect(picker).toHaveValue('deepseek-flash');
    await user.selectOptions(picker, 'deepseek-v4-pro');
    expect(within(card).getByLabelText('模型名称 (Model ID)')).toHaveValue('deepseek-v4-pro');
    await user.click(within(card).getByRole('button', { name: '保存' }));
    expect(invoke).toHaveBeenCalledWith('save_endpoint', { request: { id: 'deepseek', model: 'deepseek-v4-pro' } });

    const withoutKey = screen.getByTestId('endpoint-siliconflow');
    await user.click(within(withoutKey).getByText('高级'));
    await user.click(within(withoutKey).getByRole('button', { name: '从服务商的模型列表中选择' }));
    expect(await within(withoutKey).findByRole('alert')).toHaveTextContent(
      '还没有 API Key：请先填写并保存，再读取模型列表',
    );
  });

  it('opens the model list at once when "去选择模型" asked for it', async () => {
    fakeEndpointBackEnd(builtinEndpoints({ deepseek: { keySource: 'keyring', keyHint: '9c3a' } }), (command) =>
      command === 'list_models' ? [{ id: 'deepseek-flash' }] : null,
    );
    useAppStore.getState().navigate({ page: 'settings', tab: 'models', endpointId: 'deepseek', pickModel: true });
    render(<SettingsScreen />);
    const card = await screen.findByTestId('endpoint-deepseek');
    await waitFor(() => expect(within(card).getByLabelText('服务商的模型')).toHaveFocus());
    expect(invoke).toHaveBeenCalledWith('list_models', { id: 'deepseek' });
  });

  it('opens at the model asked for by "去设置" and puts the cursor in its key field', async () => {
    fakeEndpoints();
    useAppStore.getState().navigate({ page: 'settings', tab: 'models', endpointId: 'dashscope' });
    render(<SettingsScreen />);
    const card = await screen.findByTestId('endpoint-dashscope');
    expect(card.className).toContain('st-endpoint--focused');
    expect(within(card).getByLabelText('API Key')).toHaveFocus();
  });
});

describe('custom models', () => {
  it('needs name, key, address and model, saves through the back end and marks only the first as active', async () => {
    const user = userEvent.setup();
    fakeEndpoints();
    render(<SettingsScreen />);
    expect(screen.getByText('尚未配置自定义模型')).toBeInTheDocument();

    let form = await openForm(user);
    const add = () =>
      within(screen.getByRole('form', { name: '添加自定义模型' })).getByRole('button', { name: '确认添加' });
    await fill(user, form, { 显示名称: '我的GPT', 'API Key': 'sk-one', 模型名称: 'gpt-4o' });
    expect(add()).toBeDisabled();
    await fill(user, form, { 'API Base URL': 'https://api.example.com/v1/' });
    expect(add()).toBeEnabled();
    await user.click(add());
    await waitFor(() => expect(screen.queryByRole('form', { name: '添加自定义模型' })).not.toBeInTheDocument());
    expect(invoke).toHaveBeenCalledWith('save_endpoint', {
      request: { name: '我的GPT', baseUrl: 'https://api.example.com/v1/', model: 'gpt-4o', apiKey: 'sk-one' },
    });

    form = await openForm(user);
    await fill(user, form, {
      显示名称: '本地模型',
      'API Key': 'sk-two',
      'API Base URL': 'http://127.0.0.1:8000/v1',
      模型名称: 'qwen-local',
    });
    await user.click(add());
    await waitFor(() => expect(useAppStore.getState().customModels).toHaveLength(2));
    const [first] = useAppStore.getState().customModels;
    expect(useAppStore.getState().activeModelId).toBe(first.id);
    expect(localStorage.getItem('koripan_custom_models')).toBeNull();
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-one');
  });

  it('switches the active model with "使用" and the automatic mode, and removes with "✕"', async () => {
    const user = userEvent.setup();
    fakeEndpoints();
    const store = useAppStore.getState();
    const a = await store.addCustomModel({ name: '模型A', apiKey: 'k', apiBase: 'https://a', model: 'a-1' });
    const b = await store.addCustomModel({ name: '模型B', apiKey: 'k', apiBase: 'https://b', model: 'b-1' });
    render(<SettingsScreen />);
    const autoSwitch = screen.getByRole('switch', { name: '自动模式' });
    // A start asks the default model, so automatic choice is off, as in the chat bar.
    expect(autoSwitch).toHaveAttribute('aria-checked', 'false');

    const cardOf = (id: string) => screen.getByTestId(`endpoint-${id}`);
    await user.click(within(cardOf(b)).getByRole('button', { name: '使用' }));
    expect(useAppStore.getState().activeModelId).toBe(b);
    expect(within(cardOf(b)).getByText('使用中')).toBeInTheDocument();
    expect(autoSwitch).toHaveAttribute('aria-checked', 'false');
    // The model in use is the one questions go to.
    expect(useAppStore.getState().currentModel).toBe(b);
    expect(screen.getByText('已关闭 · 提问将发给「模型B」')).toBeInTheDocument();

    await user.click(autoSwitch);
    expect(useAppStore.getState()).toMatchObject({ activeModelId: null, currentModel: 'auto' });

    useAppStore.getState().setActiveModel(a);
    await user.click(within(cardOf(a)).getByRole('button', { name: '删除 模型A' }));
    await waitFor(() => expect(useAppStore.getState().customModels.map((m) => m.id)).toEqual([b]));
    expect(invoke).toHaveBeenCalledWith('delete_endpoint', { id: a });
    expect(useAppStore.getState().activeModelId).toBeNull();
  });
});

describe('tool calls of a custom model', () => {
  it('are off for a new custom model, switched on by the owner and saved with "保存"; built-in cards have no switch', async () => {
    const user = userEvent.setup();
    fakeEndpoints();
    const id = await useAppStore
      .getState()
      .addCustomModel({ name: '中转', apiKey: 'k', apiBase: 'https://relay.example.com/v1', model: 'm' });
    render(<SettingsScreen />);
    const card = await screen.findByTestId(`endpoint-${id}`);
    const toolSwitch = within(card).getByRole('switch', { name: '支持工具调用' });
    expect(toolSwitch).toHaveAttribute('aria-checked', 'false');
    const saveButton = within(card).getByRole('button', { name: '保存' });
    expect(saveButton).toBeDisabled();

    await user.click(toolSwitch);
    expect(toolSwitch).toHaveAttribute('aria-checked', 'true');
    await user.click(saveButton);
    expect(invoke).toHaveBeenCalledWith('save_endpoint', { request: { id, supportsTools: true } });
    await waitFor(() => expect(within(card).getByTestId('test-result')).toHaveTextContent('已保存'));
    expect(within(card).getByRole('switch', { name: '支持工具调用' })).toHaveAttribute('aria-checked', 'true');
    expect(saveButton).toBeDisabled();

    for (const builtin of ['siliconflow', 'dashscope', 'deepseek']) {
      expect(within(screen.getByTestId(`endpoint-${builtin}`)).queryByRole('switch')).not.toBeInTheDocument();
    }
  });
});
