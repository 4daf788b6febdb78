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

describe('conversations', () => {
  it('switches conversations keeping each one its messages', () => {
    const store = createAppStore();
    const a = store.getState().createConversation('A');
    store.getState().addMessageToActive(message('m1', '第一条'));
    const b = store.getState().createConversation('B');
    expect(a).toMatch(/^task_\d+_[0-9a-z]{6}$/);
    expect(store.getState().conversations.map((t) => t.id)).toEqual([b, a]);
    expect(store.getState().messages).toEqual([]);
    store.getState().switchConversation(a);
    expect(store.getState().messages.map((m) => m.content)).toEqual(['第一条']);
    store.getState().updateMessageInActive('m1', { content: '改过' });
    store.getState().switchConversation(b);
    store.getState().switchConversation(a);
    expect(store.getState().messages[0].content).toBe('改过');
    store.getState().clearActiveMessages();
    expect(store.getState().getActiveConversation()?.messages).toEqual([]);
  });

  it('deleting the active conversation among three activates the first remaining one', () => {
    const store = createAppStore();
    const first = store.getState().createConversation('1');
    store.getState().addMessageToActive(message('x', '一'));
    store.getState().createConversation('2');
    const third = store.getState().createConversation('3');
    store.getState().switchConversation(first);
    store.getState().deleteConversation(first);
    expect(store.getState().activeConversationId).toBe(third);
    expect(store.getState().messages).toEqual([]);
    store.getState().deleteConversation('not-there');
    expect(store.getState().conversations).toHaveLength(2);
  });

  it('deleting the only conversation leaves no active conversation and no messages', () => {
    const store = createAppStore();
    const only = store.getState().createConversation('唯一');
    store.getState().addMessageToActive(message('x', '内容'));
    store.getState().deleteConversation(only);
    expect(store.getState()).toMatchObject({ activeConversationId: null, messages: [], conversations: [] });
  });

  it('updates an answer in the conversation it belongs to after the user switched away', () => {
    const store = createAppStore();
    const a = store.getState().createConversation('A');
    store.getState().addMessageToActive(message('answer', '', 'assistant'));
    store.getState().createConversation('B');
    store.getState().updateMessageInActive('answer', { content: '完整回答' });
    expect(store.getState().messages).toEqual([]);
    store.getState().switchConversation(a);
    expect(store.getState().messages[0].content).toBe('完整回答');
  });

  it('keeps messages without an active conversation in the working list only', () => {
    const store = createAppStore();
    store.getState().addMessageToActive(message('m', '孤立'));
    expect(store.getState().messages).toHaveLength(1);
    expect(store.getState().conversations).toEqual([]);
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

  it('asks at start whether keys outlive the run, so the page says so before a key is typed', async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === 'keyring_status') return { persistent: false };
      if (command === 'list_endpoints') return [];
      return null;
    });
    const store = createAppStore();
    await store.getState().loadEndpoints();
    await vi.waitFor(() => expect(store.getState().secretsInMemoryOnly).toBe(true));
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
    // One chosen model: the next start asks the same one.
    expect(store.getState().currentModel).toBe(id);
    expect(createAppStore().getState()).toMatchObject({ activeModelId: id, currentModel: id });
    await store.getState().removeCustomModel(id);
    expect(store.getState()).toMatchObject({ activeModelId: null, currentModel: 'auto' });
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

  it('tells the owner once that a damaged settings file was set aside', async () => {
    const notice =
      '模型配置文件已损坏（内容不是有效的模型配置），已原样另存为 /home/a/.koripan/endpoints.json.damaged-1';
    invoke.mockImplementation(async (command: string) => {
      if (command === 'list_endpoints') return [];
      if (command === 'take_endpoints_notice') return notice;
      return null;
    });
    const store = createAppStore();
    await store.getState().loadEndpoints();
    expect(store.getState().endpointsNotice).toBe(notice);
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
    store.getState().createConversation('A');
    store.getState().addMessageToActive(message('m', 'x'));
    store.getState().logout();
    expect(store.getState()).toMatchObject({
      isAuthenticated: false,
      userEmail: '',
      messages: [],
      conversations: [],
      activeConversationId: null,
    });
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('logout'));
  });
});

describe('work groups', () => {
  const wecomUrl = 'https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-1';
  const feishuUrl = 'https://open.feishu.cn/open-apis/bot/v2/hook/t-1';
  const listed = [
    {
      id: 'group-1',
      platform: 'wecom',
      name: '企业微信群',
      address: 'qyapi.weixin.qq.com …-1',
      hasSecret: false,
      storage: 'keyring',
    },
  ];

  it("moves the old tabs' addresses to the back end once and forgets them", async () => {
    localStorage.setItem('koripan_wechat_config', JSON.stringify({ enabled: true, webhookUrl: ` ${wecomUrl} ` }));
    localStorage.setItem('koripan_feishu_config', JSON.stringify({ enabled: false, webhookUrl: feishuUrl }));
    invoke.mockImplementation(async (command: string) => (command === 'list_groups' ? listed : null));
    const store = createAppStore();
    await store.getState().loadGroups();
    expect(invoke).toHaveBeenCalledWith('save_group', { platform: 'wecom', name: '企业微信群', webhookUrl: wecomUrl });
    expect(invoke).toHaveBeenCalledWith('save_group', { platform: 'feishu', name: '飞书群', webhookUrl: feishuUrl });
    expect(invoke).toHaveBeenCalledWith('delete_secret', { key: 'koripan_feishu_config' });
    expect(localStorage.getItem('koripan_wechat_config')).toBeNull();
    expect(localStorage.getItem('koripan_feishu_config')).toBeNull();
    expect(store.getState().groups).toEqual(listed);

    invoke.mockClear();
    await createAppStore().getState().loadGroups();
    expect(invoke).not.toHaveBeenCalledWith('save_group', expect.anything());
  });

  it('keeps an address whose move failed for the next start and drops ones that were never addresses', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('koripan_wechat_config', JSON.stringify({ webhookUrl: wecomUrl }));
    localStorage.setItem('koripan_feishu_config', JSON.stringify({ webhookUrl: '', enabled: true }));
    invoke.mockImplementation(async (command: string) => {
      if (command === 'save_group') throw '保存群通知配置失败: No space left on device';
      return [];
    });
    await createAppStore().getState().loadGroups();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem('koripan_wechat_config')).toContain(wecomUrl);
    expect(localStorage.getItem('koripan_feishu_config')).toBeNull();
  });

  it('shows why the groups could not be read and notes secrets kept in memory', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createAppStore();
    invoke.mockRejectedValueOnce('读取群通知配置失败: groups.json 已损坏');
    await store.getState().refreshGroups();
    expect(store.getState().groupsError).toBe('读取群通知配置失败: groups.json 已损坏');
    invoke.mockResolvedValueOnce([{ ...listed[0], storage: 'memory' }]);
    await store.getState().refreshGroups();
    expect(store.getState()).toMatchObject({ groupsError: null, secretsInMemoryOnly: true });
  });
});

describe('navigation', () => {
  it('hands an intent over once, to the page it is for, and a plain page forgets it', () => {
    const store = createAppStore();
    store.getState().navigate({ page: 'chat', greeting: '你好，我是选址顾问' });
    expect(store.getState().activeTab).toBe('chat');
    expect(store.getState().takeIntent('settings')).toBeNull();
    expect(store.getState().takeIntent('chat')).toEqual({ page: 'chat', greeting: '你好，我是选址顾问' });
    expect(store.getState().takeIntent('chat')).toBeNull();

    store.getState().navigate({ page: 'settings', tab: 'store' });
    store.getState().navigate('experts');
    expect(store.getState()).toMatchObject({ activeTab: 'experts', intent: null });
  });
});
