import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { strFromU8, unzipSync } from 'fflate';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));
// jsdom draws nothing: the picture records the text of the sheet it was drawn from.
vi.mock('modern-screenshot', () => ({
  domToBlob: vi.fn(async (node: HTMLElement) => new Blob([node.textContent ?? ''], { type: 'image/png' })),
}));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { ChatView } from './ChatView';

const ANSWER = '## 建议\n\n| 菜品 | 毛利率 |\n| --- | --- |\n| 宫保鸡丁 | 62% |\n';

function openConversation() {
  const store = useAppStore.getState();
  store.createConversation('毛利分析');
  store.addMessageToActive({ id: 'q1', role: 'user', content: '哪些菜毛利高？', timestamp: new Date() });
  store.addMessageToActive({
    id: 'a1',
    role: 'assistant',
    content: ANSWER,
    timestamp: new Date(),
    thinkingSteps: [],
    isThinkingComplete: true,
  });
}

const bytesOf = (base64: string) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));

beforeEach(() => {
  resetAppStore();
  resetFakeIpc();
  // The desktop window: files go through its save dialog.
  (window as { __KORIPAN_BRIDGE__?: unknown }).__KORIPAN_BRIDGE__ = {};
  invoke.mockResolvedValue(null);
});

afterEach(() => {
  delete (window as { __KORIPAN_BRIDGE__?: unknown }).__KORIPAN_BRIDGE__;
  vi.restoreAllMocks();
  document.querySelector('.print-host')?.remove();
});

async function chooseFromAnswerMenu(entry: string) {
  const user = userEvent.setup();
  const slow = { timeout: 10000 };
  const answer = await screen.findByTestId('message-assistant', {}, slow);
  // The menu is fetched when first shown, its entries when first opened.
  await user.click(await within(answer).findByRole('button', { name: '更多操作' }, slow));
  await user.click(await screen.findByRole('menuitem', { name: entry }, slow));
}

// Building a Word file and fetching the export code take a while on a busy machine.
describe('exporting from the answer menu', { timeout: 30000 }, () => {
  it('saves the answer as a Word file through the save dialog, with its table, and says where', async () => {
    invoke.mockImplementation(async (command: string) =>
      command === 'save_file' ? '/home/owner/文档/哪些菜毛利高？.docx' : null,
    );
    openConversation();
    render(<ChatView />);
    await chooseFromAnswerMenu('导出 Word');
    await screen.findByText('已保存：/home/owner/文档/哪些菜毛利高？.docx', {}, { timeout: 10000 });
    const [, args] = invoke.mock.calls.find(([command]) => command === 'save_file')!;
    expect(args).toMatchObject({ suggestedName: '哪些菜毛利高？.docx' });
    const xml = strFromU8(unzipSync(bytesOf(args.dataBase64))['word/document.xml']);
    expect(xml).toContain('<w:tbl>');
    expect(xml).toContain('宫保鸡丁');
  });

  it('says what failed when the file cannot be written, and nothing when the owner cancels', async () => {
    let saveAnswer: () => Promise<unknown> = () => Promise.reject(new Error('保存文件失败: 磁盘已满'));
    invoke.mockImplementation(async (command: string) => (command === 'save_file' ? saveAnswer() : null));
    openConversation();
    render(<ChatView />);
    await chooseFromAnswerMenu('导出 Word');
    expect(await screen.findByRole('alert', {}, { timeout: 10000 })).toHaveTextContent(
      '导出 Word失败：保存文件失败: 磁盘已满。请稍后重试。',
    );

    saveAnswer = async () => null;
    await chooseFromAnswerMenu('导出 Word');
    await waitFor(() => expect(screen.queryByTestId('export-status')).toBeNull());
  });
});

describe('printing the conversation', () => {
  it('prints a sheet of the whole conversation with its questions on Ctrl+P, and removes it afterwards', async () => {
    const print = vi.spyOn(window, 'print').mockImplementation(() => {});
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
    openConversation();
    render(<ChatView />);
    await screen.findByRole('button', { name: '对话操作' }, { timeout: 10000 });
    await userEvent.setup().keyboard('{Control>}p{/Control}');
    await waitFor(() => expect(print).toHaveBeenCalledTimes(1), { timeout: 10000 });
    const sheet = document.querySelector('.print-host .export-sheet')!;
    expect(sheet.textContent).toContain('哪些菜毛利高？');
    expect(sheet.querySelector('table')?.textContent).toContain('宫保鸡丁');
    expect(document.documentElement).toHaveClass('printing-sheet');
    expect(document.title).toBe('毛利分析');
    act(() => {
      window.dispatchEvent(new Event('afterprint'));
    });
    expect(document.querySelector('.print-host')).toBeNull();
    expect(document.documentElement).not.toHaveClass('printing-sheet');
    vi.unstubAllGlobals();
  });
});

/** Two questions, each with its answer, and a failed third. */
function openLongConversation() {
  const store = useAppStore.getState();
  store.createConversation('毛利分析');
  const answer = (id: string, content: string, isError?: boolean) =>
    store.addMessageToActive({
      id,
      role: 'assistant',
      content,
      timestamp: new Date(),
      thinkingSteps: [],
      isThinkingComplete: true,
      ...(isError ? { isError } : {}),
    });
  store.addMessageToActive({ id: 'q1', role: 'user', content: '哪些菜毛利高？', timestamp: new Date() });
  answer('a1', ANSWER);
  store.addMessageToActive({ id: 'q2', role: 'user', content: '水煮鱼要提价吗？', timestamp: new Date() });
  answer('a2', '建议提价 3 元。');
  store.addMessageToActive({ id: 'q3', role: 'user', content: '再算一遍', timestamp: new Date() });
  answer('a3', '⚠️ 请求出错：网络断开', true);
}

async function startPicking() {
  const user = userEvent.setup();
  await user.click(await screen.findByRole('button', { name: '对话操作' }, { timeout: 10000 }));
  await user.click(await screen.findByRole('menuitem', { name: '选择消息' }, { timeout: 10000 }));
  const bar = await screen.findByRole('toolbar', { name: '导出所选消息' }, { timeout: 10000 });
  return { user, bar };
}

const checkboxOf = (testId: 'message-user' | 'message-assistant', index: number) =>
  within(screen.getAllByTestId(testId)[index]).getByRole('checkbox');

describe('exporting picked messages', { timeout: 30000 }, () => {
  it('exports only the picked messages, questions included, in the conversation order', async () => {
    invoke.mockImplementation(async (command: string) => (command === 'save_file' ? '/tmp/毛利分析.docx' : null));
    openLongConversation();
    render(<ChatView />);
    const { user, bar } = await startPicking();
    // Nothing picked yet, and the failed answer cannot be picked.
    expect(within(bar).getByText('已选 0 条')).toBeInTheDocument();
    expect(within(bar).getByRole('button', { name: '导出 Word' })).toBeDisabled();
    expect(screen.getAllByRole('checkbox')).toHaveLength(5);

    // Picked out of order: the export follows the conversation.
    await user.click(checkboxOf('message-user', 1));
    await user.click(checkboxOf('message-assistant', 0));
    await user.click(checkboxOf('message-assistant', 1));
    await user.click(checkboxOf('message-assistant', 1));
    expect(within(bar).getByText('已选 2 条')).toBeInTheDocument();
    await user.click(within(bar).getByRole('button', { name: '导出 Word' }));
    await within(bar).findByText('已保存：/tmp/毛利分析.docx', {}, { timeout: 10000 });
    const [, args] = invoke.mock.calls.find(([command]) => command === 'save_file')!;
    expect(args).toMatchObject({ suggestedName: '毛利分析.docx' });
    const xml = strFromU8(unzipSync(bytesOf(args.dataBase64))['word/document.xml']);
    expect(xml).toMatch(/宫保鸡丁[\s\S]*问：[\s\S]*水煮鱼要提价吗？/);
    expect(xml).not.toContain('哪些菜毛利高？');
    expect(xml).not.toContain('建议提价');
  });

  it('draws the long image of the picked messages only', async () => {
    invoke.mockImplementation(async (command: string) => (command === 'save_file' ? '/tmp/毛利分析.png' : null));
    openLongConversation();
    render(<ChatView />);
    const { user, bar } = await startPicking();
    await user.click(checkboxOf('message-user', 1));
    await user.click(checkboxOf('message-assistant', 1));
    await user.click(within(bar).getByRole('button', { name: '导出长图' }));
    await within(bar).findByText('已保存：/tmp/毛利分析.png', {}, { timeout: 10000 });
    const [, args] = invoke.mock.calls.find(([command]) => command === 'save_file')!;
    const drawn = new TextDecoder().decode(bytesOf(args.dataBase64));
    expect(drawn).toMatch(/水煮鱼要提价吗？[\s\S]*建议提价 3 元。[\s\S]*Koripan 膳策/);
    expect(drawn).not.toContain('宫保鸡丁');
  });

  it('ends on Escape or 取消, and when another conversation is opened', async () => {
    openLongConversation();
    render(<ChatView />);
    const { user } = await startPicking();
    await user.click(checkboxOf('message-user', 0));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('toolbar')).toBeNull();
    expect(screen.queryAllByRole('checkbox')).toHaveLength(0);

    // Picking again starts from nothing.
    const again = await startPicking();
    expect(within(again.bar).getByText('已选 0 条')).toBeInTheDocument();
    await user.click(within(again.bar).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('toolbar')).toBeNull();

    await startPicking();
    const first = useAppStore.getState().activeConversationId!;
    act(() => useAppStore.getState().createConversation('新对话'));
    act(() => useAppStore.getState().switchConversation(first));
    await waitFor(() => expect(screen.queryByRole('toolbar')).toBeNull());
  });
});
