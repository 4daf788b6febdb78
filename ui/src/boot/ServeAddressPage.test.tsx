import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import App from '../app/App';
import { reportBackendConnection } from '../lib/connection';
import { invoke } from '../test/fakeIpc';

describe('browser mode without a valid token', () => {
  it('tells where to open the app instead of showing a sign-in that cannot work', async () => {
    invoke.mockResolvedValue({ is_authenticated: false, current_user: null });
    render(<App />);
    expect(await screen.findByRole('heading', { name: '欢迎回来' })).toBeInTheDocument();

    reportBackendConnection('unauthorized');
    expect(await screen.findByRole('heading', { name: '请使用启动时给出的地址打开膳策' })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('scripts/run');
    expect(screen.queryByRole('heading', { name: '欢迎回来' })).not.toBeInTheDocument();
  });
});
