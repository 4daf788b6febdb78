import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { createAppStore } from './appStore';
import type { UiMessage } from './types';

const message = (id: string, content: string, role: UiMessage['role'] = 'user'): UiMessage => ({
  id,
  role,
  content,
  timestamp: new Date(),
});

beforeEach(() => {
  localStorage.clear();
  resetFakeIpc();
  invoke.mockResolvedValue(null);
});

describe('user id', () => {
  it('is created once as KP + capitals and digits, and kept across starts', () => {
    const first = createAppStore().getState().userId;
    expect(first).toMatch(/^KP[0-9A-Z]+$/);
    expect(localStorage.getItem('koripan_user_id')).toBe(first);
    expect(createAppStore().getState().userId).toBe(first);
  });

  it('is replaced in the store, not in storage, by the back end id', async () => {
    const store = createAppStore();
    const local = store.getState().userId;
    await store.getState().setBackendAuth('老王', 'u-1');
    expect(store.getState()).toMatchObject({ isAuthenticated: true, userName: '老王', userId: 'u-1' });
    await store.getState().setBackendAuth('老王', '');
    expect(store.getState().userId).toBe(local);
    expect(localStorage.getItem('koripan_user_id')).toBe(local);
  });
});

describe('tasks', () => {
  it('switches conversations keeping each one its messages', () => {
    const store = createAppStore();
    const a = store.getState().createTask('A');
    store.getState().addMessageToActive(message('m1', '第一条'));
    const b = store.getState().createTask('B');
    expect(a).toMatch(/^task_\d+_[0-9a-z]{6}$/);
    expect(store.getState().tasks.map((t) => t.id)).toEqual([b, a]);
    expect(store.getState().messages).toEqual([]);
    store.getState().switchTask(a);
    expect(store.getState().messages.map((m) => m.content)).toEqual(['第一条']);
    store.getState().updateMessageInActive('m1', { content: '改过' });
    store.getState().switchTask(b);
    store.getState().switchTask(a);
    expect(store.getState().messages[0].content).toBe('改过');
    store.getState().clearActiveMessages();
    expect(store.getState().getActiveTask()?.messages).toEqual([]);
  });

  it('deleting the active task among three activates the first remaining one', () => {
    const store = createAppStore();
    const first = store.getState().createTask('1');
    store.getState().addMessageToActive(message('x', '一'));
    store.getState().createTask('2');
    const third = store.getState().createTask('3');
    store.getState().switchTask(first);
    store.getState().deleteTask(first);
    expect(store.getState().activeTaskId).toBe(third);
    expect(store.getState().messages).toEqual([]);
    store.getState().deleteTask('not-there');
    expect(store.getState().tasks).toHaveLength(2);
  });

  it('deleting the only task leaves no active task and no messages', () => {
    const store = createAppStore();
    const only = store.getState().createTask('唯一');
    store.getState().addMessageToActive(message('x', '内容'));
    store.getState().deleteTask(only);
    expect(store.getState()).toMatchObject({ activeTaskId: null, messages: [], tasks: [] });
  });

  it('updates an answer in the conversation it belongs to after the user switched away', () => {
    const store = createAppStore();
    const a = store.getState().createTask('A');
    store.getState().addMessageToActive(message('answer', '', 'assistant'));
    store.getState().createTask('B');
    store.getState().updateMessageInActive('answer', { content: '完整回答' });
    expect(store.getState().messages).toEqual([]);
    store.getState().switchTask(a);
    expect(store.getState().messages[0].content).toBe('完整回答');
  });

  it('keeps messages without an active task in the working list only', () => {
    const store = createAppStore();
    store.getState().addMessageToActive(message('m', '孤立'));
    expect(store.getState().messages).toHaveLength(1);
    expect(store.getState().tasks).toEqual([]);
  });
});

describe('custom models', () => {
  // A back end holding endpoints; keys stay on its side.
  function fakeBackEnd({ keySource = 'keyring', failSaves = false } = {}) {
    const endpoints: Record<string, unknown>[] = [];
    const keys = new Map<string, string>();
    invoke.mockImplementation(async (command: string, args: Record<string, any>) => {
      if (command === 'list_endpoints') return endpoints.map((endpoint) => ({ ...endpoint }));
      if (command === 'save_endpoint') {
        if (failSaves) throw 'API 地址需以 http:// 或 https:// 开头';
        const { apiKey, legacyKeyId, ...fields } = args.request;
        const endpoint = {
          ...fields,
          id: `custom-${endpoints.length + 1}`,
          builtin: false,
          supportsTools: false,
          keySource: apiKey || legacyKeyId ? keySource : 'none',
          keyHint: null,
        };
        if (apiKey) keys.set(endpoint.id, apiKey);
        endpoints.push(endpoint);
        return endpoint;
      }
      if (command === 'delete_endpoint') {
        endpoints.splice(
          endpoints.findIndex((endpoint) => endpoint.id === args.id),
          1,
        );
        return null;
      }
      return null;
    });
    return { endpoints, keys };
  }

  it('are saved by the back end, with nothing of them in browser storage', async () => {
    const backEnd = fakeBackEnd();
    const store = createAppStore();
    const id = await store
      .getState()
      .addCustomModel({ name: '我的', apiKey: 'sk-secret', apiBase: 'https://x/v1', model: 'gpt-4o' });
    expect(id).toBe('custom-1');
    expect(invoke).toHaveBeenCalledWith('save_endpoint', {
      request: { name: '我的', baseUrl: 'https://x/v1', model: 'gpt-4o', apiKey: 'sk-secret' },
    });
    expect(backEnd.keys.get(id)).toBe('sk-secret');
    expect(store.getState().customModels).toEqual([
      { id, name: '我的', apiBase: 'https://x/v1', model: 'gpt-4o', apiKey: '' },
    ]);
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-secret');
    expect(localStorage.getItem('koripan_custom_models')).toBeNull();
  });

  it('flags the in-memory keyring fallback so the page can say so', async () => {
    fakeBackEnd({ keySource: 'memory' });
    const store = createAppStore();
    await store.getState().addCustomModel({ name: 'n', apiKey: 'k', apiBase: 'https://b', model: 'm' });
    expect(store.getState().secretsInMemoryOnly).toBe(true);
  });

  it('removing the active model clears the active id and deletes the endpoint', async () => {
    fakeBackEnd();
    const store = createAppStore();
    const id = await store.getState().addCustomModel({ name: 'n', apiKey: 'k', apiBase: 'https://b', model: 'm' });
    store.getState().setActiveModel(id);
    expect(createAppStore().getState().activeModelId).toBe(id);
    await store.getState().removeCustomModel(id);
    expect(store.getState().activeModelId).toBeNull();
    expect(localStorage.getItem('koripan_active_model_id')).toBeNull();
    expect(invoke).toHaveBeenCalledWith('delete_endpoint', { id });
    expect(store.getState().customModels).toEqual([]);
  });

  it('moves models of the old dialog to the back end once, with their keyring entry', async () => {
    const backEnd = fakeBackEnd();
    localStorage.setItem(
      'koripan_custom_models',
      JSON.stringify([
        { id: 'custom_1_abcde', name: '旧中转', apiBase: 'https://relay/v1', model: 'gpt-4o' },
        { id: 'custom_2_fghij', name: '无地址', apiBase: '', model: 'm' },
      ]),
    );
    localStorage.setItem('koripan_active_model_id', 'custom_2_fghij');
    const store = createAppStore();
    await store.getState().loadEndpoints();
    expect(invoke).toHaveBeenCalledWith('save_endpoint', {
      request: { name: '旧中转', baseUrl: 'https://relay/v1', model: 'gpt-4o', legacyKeyId: 'custom_1_abcde' },
    });
    expect(invoke).toHaveBeenCalledWith('save_endpoint', {
      request: { name: '无地址', baseUrl: 'https://api.openai.com/v1', model: 'm', legacyKeyId: 'custom_2_fghij' },
    });
    expect(backEnd.endpoints).toHaveLength(2);
    expect(localStorage.getItem('koripan_custom_models')).toBeNull();
    expect(store.getState().activeModelId).toBe('custom-2');
    expect(store.getState().customModels.map((model) => model.name)).toEqual(['旧中转', '无地址']);

    // A second start finds nothing left to move.
    await createAppStore().getState().loadEndpoints();
    expect(backEnd.endpoints).toHaveLength(2);
  });

  it('keeps an old model in browser storage when the back end refuses it, to try again next start', async () => {
    fakeBackEnd({ failSaves: true });
    localStorage.setItem(
      'koripan_custom_models',
      JSON.stringify([{ id: 'custom_1_abcde', name: 'x', apiBase: 'h', model: 'm' }]),
    );
    await createAppStore().getState().loadEndpoints();
    expect(JSON.parse(localStorage.getItem('koripan_custom_models')!)).toEqual([
      { id: 'custom_1_abcde', name: 'x', apiBase: 'h', model: 'm' },
    ]);
  });

  it('stores an empty text for no active model and reads it back as none', () => {
    const store = createAppStore();
    store.getState().setActiveModel(null);
    expect(localStorage.getItem('koripan_active_model_id')).toBe('');
    expect(createAppStore().getState().activeModelId).toBeNull();
  });
});

describe('stored settings', () => {
  it.each([
    ['not json', '{oops'],
    ['an object instead of a list', '{"a":1}'],
  ])('has nothing to move for old custom models stored as %s', async (_label, text) => {
    localStorage.setItem('koripan_custom_models', text);
    await createAppStore().getState().loadEndpoints();
    expect(invoke).not.toHaveBeenCalledWith('save_endpoint', expect.anything());
  });

  it('overlays stored webhook configurations on the defaults', () => {
    localStorage.setItem('koripan_wechat_config', '{"enabled": true}');
    localStorage.setItem('koripan_feishu_config', 'not json');
    const state = createAppStore().getState();
    expect(state.wechatConfig).toEqual({ enabled: true, webhookUrl: '', appId: '', corpId: '', agentId: '' });
    expect(state.feishuConfig).toEqual({ enabled: false, webhookUrl: '', appId: '', appSecret: '' });
  });

  it('never writes the Feishu secret to browser storage', () => {
    const store = createAppStore();
    store.getState().updateFeishuConfig({ appSecret: 'top-secret', webhookUrl: 'https://f/hook' });
    expect(localStorage.getItem('koripan_feishu_config')).not.toContain('top-secret');
    expect(invoke).toHaveBeenCalledWith('save_secret', { key: 'koripan_feishu_config', value: 'top-secret' });
    expect(store.getState().feishuConfig.appSecret).toBe('top-secret');
  });

  it('keeps the nickname', () => {
    createAppStore().getState().updateUserName('阿芳');
    expect(createAppStore().getState().userName).toBe('阿芳');
  });
});

describe('login', () => {
  it('signs in with the stored nickname, else the part before @', async () => {
    invoke.mockResolvedValue({ success: true, message: '登录成功' });
    const store = createAppStore();
    await store.getState().login('boss@shop.cn', 'pw');
    expect(invoke).toHaveBeenCalledWith('login', { request: { email: 'boss@shop.cn', password: 'pw' } });
    expect(store.getState()).toMatchObject({ isAuthenticated: true, userEmail: 'boss@shop.cn', userName: 'boss' });
    localStorage.setItem('koripan_user_name', '王老板');
    await store.getState().login('boss@shop.cn');
    expect(store.getState().userName).toBe('王老板');
  });

  it.each([
    ['a refused login', () => invoke.mockResolvedValue({ success: false, message: '密码错误' }), '密码错误'],
    ['a failing call', () => invoke.mockRejectedValue('用户 a@b.c 不存在，请先注册'), '用户 a@b.c 不存在，请先注册'],
  ])('reports %s to the caller', async (_label, arrange, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    arrange();
    const store = createAppStore();
    await expect(store.getState().login('a@b.c', 'x')).rejects.toThrow(text);
    expect(store.getState().isAuthenticated).toBe(false);
  });

  it('logout clears the session fields and the conversations', async () => {
    const store = createAppStore();
    store.setState({ isAuthenticated: true, userEmail: 'a@b.c' });
    store.getState().createTask('A');
    store.getState().addMessageToActive(message('m', 'x'));
    store.getState().logout();
    expect(store.getState()).toMatchObject({
      isAuthenticated: false,
      userEmail: '',
      messages: [],
      tasks: [],
      activeTaskId: null,
    });
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('logout'));
  });
});

describe('webhook tests', () => {
  it('asks the back end to send the test message and records the time only on success', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createAppStore();
    expect(await store.getState().testWechatConnection()).toEqual({ ok: false, message: '' });
    expect(invoke).not.toHaveBeenCalled();

    invoke.mockResolvedValueOnce({ ok: true, message: '连接成功，测试消息已发送到飞书群' });
    store.getState().updateFeishuConfig({ webhookUrl: 'https://open.feishu.cn/open-apis/bot/v2/hook/t' });
    expect(await store.getState().testFeishuConnection()).toEqual({
      ok: true,
      message: '连接成功，测试消息已发送到飞书群',
    });
    expect(invoke).toHaveBeenCalledWith('send_webhook_test', {
      platform: 'feishu',
      webhookUrl: 'https://open.feishu.cn/open-apis/bot/v2/hook/t',
    });
    expect(store.getState().feishuConfig.lastConnected).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(JSON.parse(localStorage.getItem('koripan_feishu_config')!).lastConnected).toBe(
      store.getState().feishuConfig.lastConnected,
    );

    store.getState().updateWechatConfig({ webhookUrl: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k' });
    const refused = { ok: false, message: '企业微信拒绝了测试消息（错误码 93000）：invalid webhook url' };
    const cases: [() => void, { ok: boolean; message: string }][] = [
      [() => invoke.mockResolvedValueOnce(refused), refused],
      [() => invoke.mockResolvedValueOnce(false), { ok: false, message: '' }],
      [() => invoke.mockRejectedValueOnce('unknown command'), { ok: false, message: '' }],
    ];
    for (const [answer, expected] of cases) {
      answer();
      expect(await store.getState().testWechatConnection()).toEqual(expected);
    }
    expect(invoke).toHaveBeenCalledWith('send_webhook_test', {
      platform: 'wechat',
      webhookUrl: 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k',
    });
    expect(store.getState().wechatConfig.lastConnected).toBeUndefined();

    // A bare true from an older back end still counts as success.
    invoke.mockResolvedValueOnce(true);
    expect(await store.getState().testWechatConnection()).toEqual({ ok: true, message: '' });
    expect(store.getState().wechatConfig.lastConnected).toMatch(/^\d{4}-\d\d-\d\dT/);
  });
});

it('hands the expert greeting over once', () => {
  const store = createAppStore();
  store.getState().setPendingExpertGreeting('你好，我是选址顾问');
  expect(store.getState().takePendingExpertGreeting()).toBe('你好，我是选址顾问');
  expect(store.getState().takePendingExpertGreeting()).toBeNull();
});
