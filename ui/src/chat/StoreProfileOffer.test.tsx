import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { STORAGE_KEYS, useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { ChatView } from './ChatView';

beforeEach(() => {
  localStorage.clear();
  resetFakeIpc();
  invoke.mockResolvedValue(null);
});

describe('the store profile in the chat', { timeout: 30_000 }, () => {
  it('is offered once to an owner without one, and the offer opens the card', async () => {
    resetAppStore({ storeProfile: null });
    const user = userEvent.setup();
    const { unmount } = render(<ChatView />);
    await user.click(screen.getByRole('button', { name: '填写我的门店' }));
    expect(useAppStore.getState().activeTab).toBe('settings');
    expect(useAppStore.getState().takeIntent('settings')).toEqual({ page: 'settings', tab: 'store' });
    expect(localStorage.getItem(STORAGE_KEYS.storeProfileOffered)).toBe('1');
    unmount();
    render(<ChatView />);
    expect(screen.queryByTestId('store-profile-offer')).not.toBeInTheDocument();
  });

  it('shows the store in the header, and the line opens the card', async () => {
    resetAppStore({ storeProfile: { name: '老王川菜馆', cuisine: '川菜', city: '成都', seats: 40 } });
    useAppStore.getState().createConversation('菜单');
    const user = userEvent.setup();
    render(<ChatView />);
    expect(screen.queryByTestId('store-profile-offer')).not.toBeInTheDocument();
    await user.click(screen.getByTestId('chat-store'));
    expect(screen.getByTestId('chat-store')).toHaveTextContent('门店：老王川菜馆 · 川菜 · 成都');
    expect(useAppStore.getState().activeTab).toBe('settings');
  });
});
