import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { builtinEndpoints, fakeEndpointBackEnd } from '../test/fakeEndpoints';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { ChatView } from './ChatView';

const OLD_EXCEL = '暂不支持旧版 Excel（.xls）文件，请在 Excel 或 WPS 中打开后“另存为” .xlsx 格式再上传';
const key = { keySource: 'keyring' as const, keyHint: 'abcd' };

/** A back end whose endpoints have keys, that reads every file as the back end would describe it. */
function backEnd() {
  let next = 1;
  fakeEndpointBackEnd(builtinEndpoints({ siliconflow: key, deepseek: key }), (command, args) => {
    if (command === 'add_attachment') {
      const name: string = args.request.fileName;
      if (name.endsWith('.xls')) throw new Error(OLD_EXCEL);
      const image = /\.(png|jpe?g|webp)$/i.test(name);
      return {
        id: `att_${next++}`,
        fileName: name,
        kind: image ? 'image' : 'table',
        size: 10,
        summary: image ? '1280×960' : '1 个工作表，共 3 行',
      };
    }
    if (command === 'get_attachment')
      return {
        id: args.id,
        fileName: 'x.png',
        kind: 'image',
        size: 3,
        summary: '',
        mediaType: 'image/png',
        dataBase64: 'AAA=',
      };
    if (command === 'chat_stream') return new Promise(() => {});
    return null;
  });
}

const png = () => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'image.png', { type: 'image/png' });
const sheet = () => new File(['菜品,销量\n宫保鸡丁,3\n'], '销量.csv', { type: 'text/csv' });
const chatRequests = () =>
  invoke.mock.calls.filter(([command]) => command === 'chat_stream').map(([, args]) => args.request);

beforeEach(async () => {
  resetAppStore();
  resetFakeIpc();
  backEnd();
  await useAppStore.getState().refreshEndpoints();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('attachments in a question', { timeout: 30_000 }, () => {
  it('uploads a pasted screenshot and a chosen sheet, then sends their ids with the question and shows them as chips', async () => {
    useAppStore.getState().setCurrentModel('deepseek-v3');
    const user = userEvent.setup();
    render(<ChatView />);
    fireEvent.paste(screen.getByLabelText('问题'), { clipboardData: { files: [png()] } });
    await user.upload(screen.getByTestId('attach-input'), sheet());
    const chips = await screen.findByTestId('composer-files');
    await waitFor(() => expect(within(chips).getByText('1 个工作表，共 3 行')).toBeInTheDocument());
    expect(within(chips).getByText(/^截图-\d{8}-\d{6}\.png$/)).toBeInTheDocument();

    await user.type(screen.getByLabelText('问题'), '这份菜单怎么调？{Enter}');
    const [request] = chatRequests();
    expect(request.attachments).toEqual(['att_1', 'att_2']);
    expect(request.messages.at(-1)).toMatchObject({ content: '这份菜单怎么调？', attachments: ['att_1', 'att_2'] });
    expect(screen.queryByTestId('composer-files')).not.toBeInTheDocument();
    const shown = screen.getByTestId('message-attachments');
    expect(within(shown).getByText('销量.csv')).toBeInTheDocument();
    // The picture is fetched back from the back end for its thumbnail, and opens large.
    await act(async () => fireEvent.click(await within(shown).findByLabelText(/查看大图/)));
    expect(screen.getByTestId('attachment-viewer')).toBeInTheDocument();
  });

  it('refuses other kinds of file and a sixth file, saying what is accepted', async () => {
    const user = userEvent.setup({ applyAccept: false });
    render(<ChatView />);
    await user.upload(screen.getByTestId('attach-input'), new File(['x'], 'setup.exe'));
    expect(screen.getByTestId('file-notice')).toHaveTextContent(
      '「setup.exe」不能上传：可以上传图片（JPG、PNG、WebP）、表格（XLSX、CSV）或文档（DOCX、PDF、TXT、MD）',
    );
    // An old Excel file reaches the back end, whose answer says how to save it anew.
    await user.upload(screen.getByTestId('attach-input'), new File(['x'], '旧表.xls'));
    expect(await screen.findByText(OLD_EXCEL)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: /移除.*旧表\.xls/ }));
    await user.upload(
      screen.getByTestId('attach-input'),
      [1, 2, 3, 4, 5, 6].map((n) => new File(['a'], `${n}.csv`)),
    );
    expect(screen.getByTestId('file-notice')).toHaveTextContent('一次最多附带 5 个文件');
    expect(screen.getAllByTestId('attachment-chip')).toHaveLength(5);
    await waitFor(() => expect(screen.queryByText('正在读取…')).not.toBeInTheDocument());
  });

  it('holds a picture meant for a model that cannot see and switches to one that can in one click', async () => {
    useAppStore.getState().setCurrentModel('silicon-qwen3');
    const user = userEvent.setup();
    render(<ChatView />);
    fireEvent.paste(screen.getByLabelText('问题'), { clipboardData: { files: [png()] } });
    await waitFor(() => expect(screen.getByText('1280×960')).toBeInTheDocument());
    await user.type(screen.getByLabelText('问题'), '图里这道菜怎么定价？{Enter}');

    expect(chatRequests()).toHaveLength(0);
    expect(screen.getByTestId('vision-notice')).toHaveTextContent('当前模型不能识别图片');
    await user.click(screen.getByTestId('switch-to-vision'));
    expect(useAppStore.getState().currentModel).toBe('deepseek-v3');
    const [request] = chatRequests();
    expect(request.model).toBe('deepseek-v3');
    expect(request.attachments).toEqual(['att_1']);
  });
});
