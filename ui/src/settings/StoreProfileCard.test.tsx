import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { StoreProfileCard } from './StoreProfileCard';

const saved = () =>
  invoke.mock.calls.filter(([command]) => command === 'save_store_profile').map(([, args]) => args.profile);

beforeEach(() => {
  resetAppStore({ storeProfile: null });
  resetFakeIpc();
  // The back end keeps what it is given (it trims texts itself).
  invoke.mockImplementation(async (command: string, args: Record<string, any>) =>
    command === 'save_store_profile' ? args.profile : null,
  );
});

describe('我的门店', { timeout: 30_000 }, () => {
  it('saves the filled fields with numbers as numbers, full-width digits and separators read as typed', async () => {
    const user = userEvent.setup();
    render(<StoreProfileCard />);
    await user.type(screen.getByLabelText('店名'), '老王川菜馆');
    await user.type(screen.getByLabelText('菜系/品类'), '川菜');
    await user.type(screen.getByLabelText('客单价（元）'), '６５');
    await user.type(screen.getByLabelText('月营业额（元）'), '300,000');
    await user.click(screen.getByLabelText('美团'));
    await user.type(screen.getByLabelText('其他平台'), '快手');
    await user.click(screen.getByRole('button', { name: '保存门店信息' }));

    expect(saved()).toEqual([
      { name: '老王川菜馆', cuisine: '川菜', avgCheck: 65, monthlyRevenue: 300000, platforms: ['美团', '快手'] },
    ]);
    expect(await screen.findByTestId('store-profile-result')).toHaveTextContent('已保存');
    expect(useAppStore.getState().storeProfile).toMatchObject({ name: '老王川菜馆', avgCheck: 65 });
  });

  it('names a number that is not one and sends nothing; shows the back end refusal as it is', async () => {
    const user = userEvent.setup();
    render(<StoreProfileCard />);
    await user.type(screen.getByLabelText('座位数'), '四十');
    await user.click(screen.getByRole('button', { name: '保存门店信息' }));
    expect(screen.getByTestId('store-profile-result')).toHaveTextContent('「座位数」请填写整数');
    expect(saved()).toEqual([]);

    invoke.mockRejectedValue(new Error('「补充说明」最多 500 个字，请删减后再保存'));
    await user.clear(screen.getByLabelText('座位数'));
    await user.click(screen.getByRole('button', { name: '保存门店信息' }));
    expect(await screen.findByText(/最多 500 个字/)).toBeInTheDocument();
  });
});
