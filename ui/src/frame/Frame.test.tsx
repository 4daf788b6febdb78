import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { strFromU8, unzipSync } from 'fflate';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore, type Conversation } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { Frame } from './Frame';
import type { Page } from './pages';

const renderPage = (page: Page) => <h2>{`page:${page}`}</h2>;

function makeConversations(count: number): Conversation[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `task_${i}`,
    title: `任务${i + 1}`,
    createdAt: new Date(Date.now() - i * 86_400_000),
    messages: [],
  }));
}

/** Pretends the window is `width` pixels wide for the narrow-window rule. */
function windowWidth(width: number) {
  vi.stubGlobal(
    'matchMedia',
    vi.fn((query: string) => ({
      matches: width < 1024 && query.includes('max-width'),
      media: query,
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    })),
  );
}

beforeEach(() => {
  resetAppStore({ isAuthenticated: true, userName: 'user', userId: 'KPTEST1234' });
  resetFakeIpc();
  invoke.mockResolvedValue(null);
  windowWidth(1280);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const sidebar = () => screen.getByRole('complementary', { name: '侧边栏' });
const conversationRows = () => within(sidebar()).queryAllByRole('button', { name: /^任务\d+/ });

describe('new conversation', () => {
  it('creates "新对话" from a blank name, and a named conversation with Enter, each first and active', async () => {
    const user = userEvent.setup();
    render(<Frame renderPage={renderPage} />);
    expect(screen.getByText('暂无任务记录')).toBeInTheDocument();
    expect(screen.getByText('点击上方「新建任务」开始')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '新建任务' }));
    const input = screen.getByPlaceholderText('输入任务名称...');
    expect(input).toHaveFocus();
    await user.type(input, '   ');
    await user.click(screen.getByRole('button', { name: '创建' }));
    expect(useAppStore.getState().conversations.map((t) => t.title)).toEqual(['新对话']);
    expect(screen.queryByPlaceholderText('输入任务名称...')).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '新建任务' }));
    await user.type(screen.getByPlaceholderText('输入任务名称...'), '  午市备菜  {Enter}');
    const { conversations, activeConversationId } = useAppStore.getState();
    expect(conversations.map((t) => t.title)).toEqual(['午市备菜', '新对话']);
    expect(activeConversationId).toBe(conversations[0].id);
    expect(within(sidebar()).getByRole('button', { name: /^午市备菜/ })).toHaveAttribute('aria-current', 'true');
  });

  it('"取消" closes the form and forgets the name', async () => {
    const user = userEvent.setup();
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '新建任务' }));
    await user.type(screen.getByPlaceholderText('输入任务名称...'), '草稿');
    await user.click(screen.getByRole('button', { name: '取消' }));
    await user.click(screen.getByRole('button', { name: '新建任务' }));
    expect(screen.getByPlaceholderText('输入任务名称...')).toHaveValue('');
    expect(useAppStore.getState().conversations).toEqual([]);
  });
});

describe('new conversation while a conversation is open', () => {
  const old = (): Conversation => ({
    ...makeConversations(1)[0],
    title: '昨天的问题',
    messages: [{ id: 'm', role: 'user', content: '旧的问题', timestamp: new Date() }],
  });

  it('puts a question asked while the name box is open into the new conversation, which takes the name', async () => {
    invoke.mockResolvedValue({ updatedAt: new Date().toISOString() });
    const user = userEvent.setup();
    useAppStore.setState({ conversations: [old()], activeConversationId: 'task_0', messages: old().messages });
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '新建任务' }));
    expect(useAppStore.getState()).toMatchObject({ activeConversationId: null, messages: [] });

    // What the chat does with a question and no open conversation.
    act(() => {
      const store = useAppStore.getState();
      store.createConversation('冷菜怎么定价');
      store.addMessageToActive({ id: 'q', role: 'user', content: '冷菜怎么定价', timestamp: new Date() });
    });
    await user.type(screen.getByPlaceholderText('输入任务名称...'), '冷菜定价{Enter}');
    const { conversations } = useAppStore.getState();
    expect(conversations.map((conversation) => conversation.title)).toEqual(['冷菜定价', '昨天的问题']);
    expect(conversations[0].messages.map((message) => message.content)).toEqual(['冷菜怎么定价']);
    expect(conversations[1].messages.map((message) => message.content)).toEqual(['旧的问题']);
  });

  it('goes back to the open conversation with "取消" when nothing was asked', async () => {
    const user = userEvent.setup();
    useAppStore.setState({ conversations: [old()], activeConversationId: 'task_0', messages: old().messages });
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '新建任务' }));
    await user.click(screen.getByRole('button', { name: '取消' }));
    expect(useAppStore.getState().activeConversationId).toBe('task_0');
    expect(useAppStore.getState().messages.map((message) => message.content)).toEqual(['旧的问题']);
  });
});

describe('conversation list', () => {
  it('shows ten of eleven conversations with "展开更多 (1)", and all of them when expanded', async () => {
    const user = userEvent.setup();
    useAppStore.setState({ conversations: makeConversations(11) });
    render(<Frame renderPage={renderPage} />);
    expect(conversationRows()).toHaveLength(10);
    expect(within(sidebar()).getByText('11')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '展开更多 (1)' }));
    expect(conversationRows()).toHaveLength(11);
    await user.click(screen.getByRole('button', { name: '收起' }));
    expect(conversationRows()).toHaveLength(10);
  });

  it('shows the age and message count and switches on click', async () => {
    const user = userEvent.setup();
    const conversations = makeConversations(3);
    conversations[1].messages = [
      { id: 'a', role: 'user', content: '成本怎么算', timestamp: new Date() },
      { id: 'b', role: 'assistant', content: '先列出食材', timestamp: new Date() },
    ];
    useAppStore.setState({ conversations, activeConversationId: 'task_0' });
    render(<Frame renderPage={renderPage} />);
    expect(within(sidebar()).getByText('昨天 · 2条消息')).toBeInTheDocument();
    expect(within(sidebar()).getByText('今天')).toBeInTheDocument();

    await user.click(within(sidebar()).getByRole('button', { name: /^任务2/ }));
    expect(useAppStore.getState().activeConversationId).toBe('task_1');
    expect(useAppStore.getState().messages).toHaveLength(2);
  });

  it('deletes from the menu without asking, with five seconds to undo', async () => {
    const user = userEvent.setup();
    const confirm = vi.spyOn(window, 'confirm');
    useAppStore.setState({ conversations: makeConversations(3), activeConversationId: 'task_1' });
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '更多操作：任务2' }));
    await user.click(screen.getByRole('menuitem', { name: '删除' }));
    expect(confirm).not.toHaveBeenCalled();
    expect(useAppStore.getState().conversations.map((t) => t.id)).toEqual(['task_0', 'task_2']);
    expect(useAppStore.getState().activeConversationId).toBe('task_0');
    expect(
      within(sidebar())
        .getByText(/已删除「任务2」/)
        .closest('[role="status"]'),
    ).not.toBeNull();
    await user.click(screen.getByRole('button', { name: '撤销' }));
    expect(useAppStore.getState().conversations.map((t) => t.id)).toEqual(['task_0', 'task_1', 'task_2']);
    expect(invoke).not.toHaveBeenCalledWith('delete_conversation', expect.anything());
  });

  it('renames and exports as Markdown or as a backup from the menu', async () => {
    const user = userEvent.setup();
    const createObjectURL = vi.fn(() => 'blob:md');
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL, revokeObjectURL: vi.fn() }));
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    invoke.mockImplementation(async (command: string) => {
      if (command === 'rename_conversation')
        return { id: 'task_0', title: '午市定价', updatedAt: new Date().toISOString() };
      if (command === 'export_conversation') return '# 任务1\n';
      return null;
    });
    useAppStore.setState({ conversations: makeConversations(2) });
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '更多操作：任务1' }));
    await user.click(screen.getByRole('menuitem', { name: '重命名' }));
    const input = screen.getByRole('textbox', { name: '新的对话名称' });
    await user.clear(input);
    await user.type(input, '午市定价{Enter}');
    expect(useAppStore.getState().conversations[0].title).toBe('午市定价');
    await vi.waitFor(() =>
      expect(invoke).toHaveBeenCalledWith('rename_conversation', { id: 'task_0', title: '午市定价' }),
    );

    await user.click(screen.getByRole('button', { name: '更多操作：午市定价' }));
    await user.click(screen.getByRole('menuitem', { name: '导出 Markdown' }));
    await vi.waitFor(() => expect(clicked).toHaveBeenCalled());
    expect(invoke).toHaveBeenCalledWith('export_conversation', { id: 'task_0', format: 'markdown' });
    expect(clicked.mock.contexts[0]).toMatchObject({ download: '午市定价.md' });

    // The backup form imports again.
    await user.click(screen.getByRole('button', { name: '更多操作：午市定价' }));
    await user.click(screen.getByRole('menuitem', { name: '导出备份（可导入）' }));
    await vi.waitFor(() => expect(clicked).toHaveBeenCalledTimes(2));
    expect(invoke).toHaveBeenCalledWith('export_conversation', { id: 'task_0', format: 'json' });
    expect(clicked.mock.contexts[1]).toMatchObject({ download: '午市定价.json' });
  });

  it('searches through the back end and shows where each conversation matched', async () => {
    const user = userEvent.setup();
    invoke.mockImplementation(async (command: string, args: { query?: string }) => {
      if (command !== 'list_conversations' || !args.query) return null;
      if (args.query !== '宫保鸡丁') return { total: 0, items: [] };
      return {
        total: 1,
        items: [
          {
            id: 'task_2',
            title: '任务3',
            createdAt: '2026-01-01T00:00:00.000Z',
            updatedAt: '2026-01-01T00:00:00.000Z',
            messageCount: 2,
            snippet: '…招牌菜宫保鸡丁的成本约十二元…',
          },
        ],
      };
    });
    useAppStore.setState({ conversations: makeConversations(3) });
    render(<Frame renderPage={renderPage} />);
    await user.type(screen.getByPlaceholderText('搜索任务'), '宫保鸡丁');
    expect(await screen.findByText('…招牌菜宫保鸡丁的成本约十二元…')).toBeInTheDocument();
    expect(conversationRows().map((row) => row.textContent)).toEqual([expect.stringContaining('任务3')]);
    await user.clear(screen.getByPlaceholderText('搜索任务'));
    await user.type(screen.getByPlaceholderText('搜索任务'), '不存在');
    expect(await screen.findByText('没有找到相关对话')).toBeInTheDocument();
  });
});

// Building a Word file and fetching the export code take a while on a busy machine.
describe('exporting a conversation from its menu', { timeout: 30000 }, () => {
  const slow = { timeout: 10000 };
  const question = (id: string, content: string) => ({ id, role: 'user' as const, content, timestamp: new Date() });
  const answer = (id: string, content: string) => ({ ...question(id, content), role: 'assistant' as const });

  beforeEach(() => {
    // The desktop window: files go through its save dialog.
    (window as { __KORIPAN_BRIDGE__?: unknown }).__KORIPAN_BRIDGE__ = {};
  });
  afterEach(() => {
    delete (window as { __KORIPAN_BRIDGE__?: unknown }).__KORIPAN_BRIDGE__;
    document.querySelector('.print-host')?.remove();
  });

  it('saves a conversation that is not open, fetched first, as Word with its questions and tables', async () => {
    const user = userEvent.setup();
    let stored: () => Promise<unknown> = async () => ({
      id: 'task_1',
      title: '任务2',
      createdAt: '2026-12-01T08:00:00.000Z',
      updatedAt: '2026-12-01T08:00:00.000Z',
      messages: [
        { ...question('q1', '哪些菜毛利高？'), timestamp: '2026-12-01T08:00:00.000Z' },
        {
          ...answer('a1', '| 菜品 | 毛利率 |\n| --- | --- |\n| 宫保鸡丁 | 62% |'),
          timestamp: '2026-12-01T08:00:05.000Z',
        },
      ],
    });
    invoke.mockImplementation(async (command: string) => {
      if (command === 'get_conversation') return stored();
      if (command === 'save_file') return '/home/owner/任务2.docx';
      return null;
    });
    const [open, notLoaded] = makeConversations(2);
    useAppStore.setState({
      conversations: [
        { ...open, messages: [question('x', '打开的对话')] },
        { ...notLoaded, loaded: false },
      ],
      activeConversationId: 'task_0',
    });
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '更多操作：任务2' }));
    await user.click(await screen.findByRole('menuitem', { name: '导出 Word' }, slow));
    await within(sidebar()).findByText('已保存：/home/owner/任务2.docx', {}, slow);
    expect(invoke).toHaveBeenCalledWith('get_conversation', { id: 'task_1' });
    const [, args] = invoke.mock.calls.find(([command]) => command === 'save_file')!;
    expect(args).toMatchObject({ suggestedName: '任务2.docx' });
    const bytes = Uint8Array.from(atob(args.dataBase64), (c) => c.charCodeAt(0));
    const xml = strFromU8(unzipSync(bytes)['word/document.xml']);
    expect(xml).toMatch(/问：[\s\S]*哪些菜毛利高？[\s\S]*<w:tbl>[\s\S]*宫保鸡丁[\s\S]*62%/);
    expect(xml).not.toContain('打开的对话');
    // The open conversation stays open.
    expect(useAppStore.getState().activeConversationId).toBe('task_0');

    stored = () => Promise.reject(new Error('对话不存在或已被删除'));
    await user.click(screen.getByRole('button', { name: '更多操作：任务2' }));
    await user.click(await screen.findByRole('menuitem', { name: '导出 Word' }, slow));
    expect(await within(sidebar()).findByRole('alert', {}, slow)).toHaveTextContent(
      '导出 Word失败：对话不存在或已被删除。请稍后重试。',
    );
  });

  it('prints the chosen conversation, not the open one', async () => {
    const user = userEvent.setup();
    const print = vi.spyOn(window, 'print').mockImplementation(() => {});
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
    const [open, other] = makeConversations(2);
    useAppStore.setState({
      conversations: [
        { ...open, messages: [question('x', '打开的对话')] },
        { ...other, messages: [question('q', '周末备货多少？'), answer('a', '**多备两成**')] },
      ],
      activeConversationId: 'task_0',
    });
    render(<Frame renderPage={renderPage} />);
    await user.click(screen.getByRole('button', { name: '更多操作：任务2' }));
    await user.click(await screen.findByRole('menuitem', { name: '打印 / PDF' }, slow));
    await waitFor(() => expect(print).toHaveBeenCalledTimes(1), slow);
    const sheet = document.querySelector('.print-host .export-sheet')!;
    expect(sheet.textContent).toMatch(/任务2[\s\S]*周末备货多少？[\s\S]*多备两成/);
    expect(sheet.textContent).not.toContain('打开的对话');
    expect(sheet.querySelector('strong')?.textContent).toBe('多备两成');
    // Nothing to say once the print dialog is open.
    await waitFor(() => expect(within(sidebar()).queryByTestId('export-status')).toBeNull());
  });
});

describe('navigation and pages', () => {
  it('switches pages with their header titles and highlights the entry', async () => {
    const user = userEvent.setup();
    render(<Frame renderPage={renderPage} />);
    expect(screen.queryByRole('heading', { name: 'page:experts' })).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: /专家.*餐饮专家角色.*20/ }));
    expect(useAppStore.getState().activeTab).toBe('experts');
    expect(document.querySelector('.frame__title')).toHaveTextContent('专家中心');

    await user.click(screen.getByRole('button', { name: /技能.*全部Skill库.*261/ }));
    expect(document.querySelector('.frame__title')).toHaveTextContent('技能库');

    // A page that sends the owner back to the chat does so through navigate.
    act(() => useAppStore.getState().navigate('chat'));
    expect(document.querySelector('.frame__title')).toBeNull();
    expect(screen.getByRole('button', { name: /Pan.*AI对话/ })).toHaveAttribute('aria-current', 'page');
  });

  it("opens settings and signs out from the user's panel", async () => {
    const user = userEvent.setup();
    render(<Frame renderPage={renderPage} />);
    // The corner shows the owner's name, not the technical id; the panel keeps the id.
    const corner = screen.getByRole('button', { name: /user.*本机账户/ });
    expect(corner).not.toHaveTextContent('KPTEST1234');
    await user.click(corner);
    const panel = screen.getByRole('dialog', { name: '用户信息' });
    expect(within(panel).getByTestId('user-id')).toHaveTextContent('KPTEST1234');
    expect(within(panel).getByText('客服可凭此ID查询使用日志')).toBeInTheDocument();
    expect(within(panel).getByText('Koripan v4.0 · Build 20260420')).toBeInTheDocument();

    await user.clear(within(panel).getByPlaceholderText('输入你的昵称...'));
    await user.type(within(panel).getByPlaceholderText('输入你的昵称...'), '老王');
    expect(useAppStore.getState().userName).toBe('老王');
    expect(localStorage.getItem('koripan_user_name')).toBe('老王');
    expect(screen.getByRole('button', { name: /老王.*本机账户/ })).toBeInTheDocument();

    await user.click(within(panel).getByRole('button', { name: /系统设置/ }));
    expect(document.querySelector('.frame__title')).toHaveTextContent('设置');
    expect(screen.getByRole('heading', { name: 'page:settings' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: /老王/ }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: '退出登录' }));
    expect(useAppStore.getState().isAuthenticated).toBe(false);
    expect(invoke).toHaveBeenCalledWith('logout');
  });

  it('shows "U" and "未设置昵称" without a name, and the e-mail under the name', () => {
    useAppStore.setState({ userName: '', userId: '', userEmail: 'wang@shop.cn' });
    render(<Frame renderPage={renderPage} />);
    const corner = screen.getByRole('button', { name: /未设置昵称/ });
    expect(corner).toHaveTextContent('U');
    expect(corner).toHaveTextContent('wang@shop.cn');
  });
});

describe('narrow window', () => {
  it('slides the sidebar in with a backdrop, and closes it from the backdrop or after navigating', async () => {
    windowWidth(900);
    const user = userEvent.setup();
    render(<Frame renderPage={renderPage} />);
    expect(sidebar()).toHaveAttribute('inert');
    expect(document.querySelector('.frame__backdrop')).toBeNull();

    await user.click(screen.getByRole('button', { name: '打开侧边栏' }));
    expect(useAppStore.getState().sidebarOpen).toBe(true);
    expect(sidebar()).not.toHaveAttribute('inert');
    await user.click(document.querySelector('.frame__backdrop')!);
    expect(useAppStore.getState().sidebarOpen).toBe(false);

    await user.click(screen.getByRole('button', { name: '打开侧边栏' }));
    await user.keyboard('{Escape}');
    expect(useAppStore.getState().sidebarOpen).toBe(false);

    await user.click(screen.getByRole('button', { name: '打开侧边栏' }));
    await user.click(screen.getByRole('button', { name: /专家.*餐饮专家角色/ }));
    expect(useAppStore.getState().sidebarOpen).toBe(false);
    expect(document.querySelector('.frame__title')).toHaveTextContent('专家中心');
  });
});
