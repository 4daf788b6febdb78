import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { MarkdownAnswer, PLAIN_TEXT_CHARS, plainPieces } from './MarkdownAnswer';

describe('a runaway answer', () => {
  it('is cut into bounded pieces at line feeds that add up to the text', () => {
    const text = '第一行内容\n'.repeat(200_000) + '尾'.repeat(20_000);
    const pieces = plainPieces(text);
    expect(pieces.join('')).toBe(text);
    expect(Math.max(...pieces.map((piece) => piece.length))).toBeLessThanOrEqual(16_000);
    expect(pieces.slice(0, -2).every((piece) => piece.endsWith('\n'))).toBe(true);
  });

  it('shows as plain text, added piece by piece, past the size limit', async () => {
    vi.useFakeTimers();
    try {
      const content = '# 标题\n' + '**加粗**'.repeat(PLAIN_TEXT_CHARS / 4);
      render(<MarkdownAnswer content={content} />);
      const answer = screen.getByTestId('answer');
      expect(answer).toHaveTextContent('这个回答很长，按纯文本显示。');
      expect(answer.querySelector('h1, strong')).toBeNull();
      const shownAtFirst = answer.querySelector('.md-plain')!.textContent!.length;
      expect(shownAtFirst).toBeLessThan(content.length);
      for (let task = 0; task < 100; task += 1) await act(async () => vi.runOnlyPendingTimers());
      expect(answer.querySelector('.md-plain')!.textContent).toBe(content);
    } finally {
      vi.useRealTimers();
    }
  });
});
