import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { strFromU8, unzipSync } from 'fflate';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { ChatView } from './ChatView';

const ANSWER = '## 建议\n\n| 菜品 | 毛利率 |\n| --- | --- |\n| 宫保鸡丁 | 62% |\n';

function openConversation() {
  const store = useAppStore.getState();
  store.createTask('毛利分析');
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
