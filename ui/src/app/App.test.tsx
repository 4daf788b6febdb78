import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import App, { CrashBoundary } from './App';
import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';

beforeEach(() => {
  resetAppStore();
  resetFakeIpc();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('start gate', () => {
  it('shows the spinner while checking, then the frame for a restored session', async () => {
    let answer!: (value: unknown) => void;
    invoke.mockImplementation((command: string) =>
      command === 'get_app_state' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null),
    );
    render(<App />);
    expect(screen.getByRole('status')).toHaveTextContent('正在加载...');

    answer({
      is_authenticated: true,
      current_user: { id: 'default-user-1', email: 'user@koripan.local', name: '', avatar: null, created_at: '1' },
    });
    expect(await screen.findByRole('complementary', { name: '侧边栏' })).toBeInTheDocument();
    const state = useAppStore.getState();
    // The first-start account's "user" is no name: the corner asks for a nickname.
    expect(state).toMatchObject({ isAuthenticated: true, userName: '', userId: 'default-user-1' });
    expect(state.userEmail).toBe('user@koripan.local');
    expect(console.log).toHaveBeenCalledWith('[App] 启动检查完成: 已登录');
  });

  it('shows the login screen when nobody is signed in', async () => {
    invoke.mockResolvedValue({ is_authenticated: false, current_user: null });
    render(<App />);
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeInTheDocument();
    expect(console.log).toHaveBeenCalledWith('[App] 启动检查完成: 未登录');
  });

  it('logs a failing check and shows the login screen', async () => {
    invoke.mockRejectedValue('poisoned lock: another task failed inside');
    render(<App />);
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('[App] 后端认证检查失败:', 'poisoned lock: another task failed inside');
  });

  it('goes back to the login screen after signing out', async () => {
    invoke.mockResolvedValue({ is_authenticated: true, current_user: { id: 'u1', email: 'a@b.c', name: 'boss' } });
    render(<App />);
    await screen.findByRole('complementary', { name: '侧边栏' });
    useAppStore.getState().logout();
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeInTheDocument();
  });
});

describe('crash screen', () => {
  function Broken(): never {
    throw new Error('菜单数据损坏');
  }

  it('shows the error and the component stack, and logs the crash', () => {
    render(
      <CrashBoundary>
        <Broken />
      </CrashBoundary>,
    );
    expect(screen.getByRole('heading', { name: '⚠️ KORI Pan 渲染崩溃' })).toBeInTheDocument();
    expect(screen.getByText('菜单数据损坏')).toBeInTheDocument();
    const stack = screen.getByText('Component Stack:').nextElementSibling!;
    expect(stack.textContent).toMatch(/at Broken/);
    expect(stack.textContent).toMatch(/at CrashBoundary/);
    expect(console.error).toHaveBeenCalledWith('🔥 KORI Pan Crash:', expect.any(Error));
  });
});
