import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import { DisplayTab } from './DisplayTab';

beforeEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.fontSize;
});

describe('display settings', () => {
  it('applies the chosen reading size at once and keeps it for the next start', async () => {
    const user = userEvent.setup();
    const { unmount } = render(<DisplayTab />);
    expect(screen.getByRole('radio', { name: '标准' })).toBeChecked();
    await user.click(screen.getByRole('radio', { name: '特大' }));
    expect(document.documentElement.dataset.fontSize).toBe('larger');
    unmount();
    render(<DisplayTab />);
    expect(screen.getByRole('radio', { name: '特大' })).toBeChecked();
  });

  it('lists the keyboard shortcuts, printing included', () => {
    render(<DisplayTab />);
    const list = screen.getByLabelText('键盘快捷键');
    expect(list).toHaveTextContent('Ctrl + P打印当前对话');
    expect(list).toHaveTextContent('Esc停止正在生成的回答');
  });
});
