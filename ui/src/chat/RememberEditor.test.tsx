import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { invoke, resetFakeIpc } from '../test/fakeIpc';
import { RememberEditor, rememberDraft } from './RememberEditor';

beforeEach(() => resetFakeIpc());

describe('记住这条', () => {
  it('starts with the question and the first 300 characters of the answer', () => {
    const answer = '定'.repeat(299) + '价😀尾';
    expect(rememberDraft(' 菜单怎么定价 ', answer)).toBe(`问：菜单怎么定价\n答：${'定'.repeat(299)}价…`);
    expect(rememberDraft('问题', '短回答')).toBe('问：问题\n答：短回答');
  });

  it('saves the edited text as a long-term memory', async () => {
    invoke.mockResolvedValue({ id: 1 });
    render(<RememberEditor question="菜单怎么定价" answer="参考成本" onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText('要记住的内容'), { target: { value: '定价参考成本和竞品' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '保存' })));
    expect(invoke).toHaveBeenCalledWith('add_memory', {
      request: { content: '定价参考成本和竞品', category: 'long_term', source: '对话' },
    });
    expect(screen.getByText(/已记住/)).toBeInTheDocument();
  });
});
