import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { LoginScreen } from './LoginScreen';

beforeEach(() => {
  resetAppStore();
  resetFakeIpc();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

function setup() {
  const user = userEvent.setup();
  render(<LoginScreen />);
  return {
    user,
    email: screen.getByLabelText('邮箱地址'),
    password: screen.getByLabelText('密码'),
    agreement: screen.getByRole('checkbox'),
    submit: screen.getByRole('button', { name: '登 录' }),
  };
}

describe('register and dead ends', () => {
  it('offers to register when the account does not exist, then signs in with it', async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === 'login' && !invoke.mock.calls.some(([name]) => name === 'register')) {
        throw '用户 new@shop.cn 不存在，请先注册';
      }
      if (command === 'register') return { success: true, message: '注册成功' };
      if (command === 'login') return { success: true, message: '登录成功' };
      return null;
    });
    const { user, email, password, agreement, submit } = setup();
    await user.type(email, 'new@shop.cn');
    await user.type(password, 'secret-1');
    await user.click(agreement);
    await user.click(submit);
    await user.click(await screen.findByRole('button', { name: '用这个邮箱和密码注册新账户' }));
    expect(invoke).toHaveBeenCalledWith('register', {
      request: { email: 'new@shop.cn', password: 'secret-1', name: 'new' },
    });
    await vi.waitFor(() => expect(useAppStore.getState().isAuthenticated).toBe(true));
  });

  it('says which sign-in ways are still to come instead of offering buttons that do nothing', () => {
    setup();
    expect(screen.getByRole('button', { name: /微信扫码/ })).toBeDisabled();
    expect(screen.getByRole('button', { name: /飞书账号/ })).toHaveTextContent('即将推出');
    expect(screen.queryByRole('button', { name: /忘记密码|用户协议/ })).not.toBeInTheDocument();
  });
});

describe('login form', () => {
  it('keeps the submit button disabled until the agreement is checked, and checks in order before calling', async () => {
    const { user, email, password, agreement, submit } = setup();
    expect(submit).toBeDisabled();

    await user.click(agreement);
    expect(submit).toBeEnabled();
    await user.click(submit);
    expect(screen.getByRole('alert')).toHaveTextContent('请输入邮箱和密码');

    await user.type(email, 'owner@restaurant');
    await user.type(password, 'secret');
    await user.click(submit);
    expect(screen.getByRole('alert')).toHaveTextContent('请输入有效的邮箱地址');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('shows "验证中..." while the call runs and the result message when the password is wrong', async () => {
    let answer!: (value: unknown) => void;
    invoke.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { user, email, password, agreement, submit } = setup();
    await user.type(email, 'owner@restaurant.com');
    await user.type(password, 'wrong');
    await user.click(agreement);
    await user.click(submit);

    expect(invoke).toHaveBeenCalledWith('login', { request: { email: 'owner@restaurant.com', password: 'wrong' } });
    const busy = screen.getByRole('button', { name: /验证中/ });
    expect(busy).toBeDisabled();

    answer({ success: false, user: null, token: null, message: '密码错误' });
    expect(await screen.findByRole('alert')).toHaveTextContent('密码错误');
    expect(screen.getByRole('button', { name: '登 录' })).toBeEnabled();
    // The form stays filled and nobody is signed in.
    expect(email).toHaveValue('owner@restaurant.com');
    expect(useAppStore.getState().isAuthenticated).toBe(false);
  });

  it("shows the call's own error text when the call fails", async () => {
    invoke.mockRejectedValue('用户 nobody@shop.cn 不存在，请先注册');
    const { user, email, password, agreement, submit } = setup();
    await user.type(email, 'nobody@shop.cn');
    await user.type(password, 'x');
    await user.click(agreement);
    await user.click(submit);
    expect(await screen.findByRole('alert')).toHaveTextContent('用户 nobody@shop.cn 不存在，请先注册');
  });

  it('signs in and records the e-mail on success', async () => {
    invoke.mockResolvedValue({ success: true, user: {}, token: 't', message: '登录成功' });
    const { user, email, password, agreement, submit } = setup();
    await user.type(email, 'chef@bistro.cn');
    await user.type(password, 'right');
    await user.click(agreement);
    await user.click(submit);
    await vi.waitFor(() => expect(useAppStore.getState().isAuthenticated).toBe(true));
    expect(useAppStore.getState().userEmail).toBe('chef@bistro.cn');
  });

  it('shows and hides the password with the eye button', async () => {
    const { user, password } = setup();
    expect(password).toHaveAttribute('type', 'password');
    await user.click(screen.getByRole('button', { name: '显示密码' }));
    expect(password).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: '隐藏密码' }));
    expect(password).toHaveAttribute('type', 'password');
  });
});

describe('local account', () => {
  it('signs in to the default account with the empty password once the agreement is checked', async () => {
    invoke.mockResolvedValue({ success: true, user: {}, token: 't', message: '登录成功' });
    const { user, agreement } = setup();
    const local = screen.getByRole('button', { name: /使用本机账户登录/ });

    await user.click(local);
    expect(screen.getByRole('alert')).toHaveTextContent('请先阅读并同意用户协议');
    expect(invoke).not.toHaveBeenCalled();

    await user.click(agreement);
    await user.click(local);
    expect(invoke).toHaveBeenCalledWith('login', { request: { email: 'user@koripan.local', password: '' } });
    await vi.waitFor(() => expect(useAppStore.getState().isAuthenticated).toBe(true));
  });
});
