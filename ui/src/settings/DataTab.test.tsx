import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { SettingsScreen } from './SettingsScreen';

const STATUS = {
  folder: '/home/boss/.local/share/com.koripan.app',
  file: '/home/boss/.local/share/com.koripan.app/history.db',
  available: true,
  problem: null,
};

beforeEach(() => {
  resetAppStore({ isAuthenticated: true });
  resetFakeIpc();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function openDataTab() {
  const user = userEvent.setup();
  render(<SettingsScreen />);
  await user.click(screen.getByRole('tab', { name: /数据/ }));
  return user;
}

it('shows where the history lives, exports everything and imports a file', async () => {
  const backup = '{"format":"koripan-conversations","version":1,"conversations":[]}';
  invoke.mockImplementation(async (command: string) => {
    if (command === 'history_status') return STATUS;
    if (command === 'export_all') return backup;
    if (command === 'import_conversations') return { added: 2, updated: 1, skipped: 3, unchanged: 0 };
    if (command === 'list_conversations') return { total: 0, items: [] };
    return null;
  });
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: vi.fn(() => 'blob:x'), revokeObjectURL: vi.fn() }));
  const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
  const user = await openDataTab();
  expect(await screen.findByTestId('history-folder')).toHaveTextContent(STATUS.folder);

  await user.click(screen.getByRole('button', { name: '导出全部对话' }));
  await vi.waitFor(() => expect(clicked).toHaveBeenCalled());
  expect((clicked.mock.contexts[0] as HTMLAnchorElement).download).toMatch(/^膳策对话备份-\d{8}\.json$/);

  const file = new File([backup], 'backup.json', { type: 'application/json' });
  await user.upload(screen.getByLabelText('选择备份文件'), file);
  expect(await screen.findByText('导入完成：新增 2 个，更新 1 个，跳过 3 个（已有更新的版本）')).toBeInTheDocument();
  expect(invoke).toHaveBeenCalledWith('import_conversations', { json: backup });
  expect(invoke).toHaveBeenCalledWith('list_conversations', expect.objectContaining({ offset: 0 }));
});

it('says a file imported again is already there, not that newer versions exist', async () => {
  invoke.mockImplementation(async (command: string) => {
    if (command === 'history_status') return STATUS;
    if (command === 'import_conversations') return { added: 0, updated: 0, skipped: 0, unchanged: 2 };
    if (command === 'list_conversations') return { total: 2, items: [] };
    return null;
  });
  const user = await openDataTab();
  await user.upload(
    screen.getByLabelText('选择备份文件'),
    new File(['{}'], 'again.json', { type: 'application/json' }),
  );
  expect(await screen.findByText('导入完成：2 个已存在，未重复导入')).toBeInTheDocument();
});

it('reports a refused import and a history that is off', async () => {
  invoke.mockImplementation(async (command: string) => {
    if (command === 'history_status')
      return { ...STATUS, available: false, problem: '对话历史已停用：history.db 由较新版本的膳策写入' };
    if (command === 'import_conversations') throw '导入失败：文件不是有效的 JSON，未导入任何对话';
    return null;
  });
  const user = await openDataTab();
  expect(await screen.findByText('对话历史已停用：history.db 由较新版本的膳策写入')).toBeInTheDocument();
  await user.upload(screen.getByLabelText('选择备份文件'), new File(['{oops'], 'x.json', { type: 'application/json' }));
  expect(await screen.findByText('导入失败：文件不是有效的 JSON，未导入任何对话')).toBeInTheDocument();
});
