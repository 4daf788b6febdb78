import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdLoadingText, showBootFailure } from './bootNotices';

function loadingPage() {
  document.body.innerHTML = '<div id="root"><div class="boot-loading">🦞 KORI Pan 加载中...</div></div>';
  return document.getElementById('root')!;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('loading text', () => {
  it('stays outside the root for 100 ms after rendering starts, then goes', () => {
    const root = loadingPage();
    holdLoadingText(root);
    root.innerHTML = '<main>app</main>';
    expect(document.querySelector('.boot-loading')).toHaveTextContent('🦞 KORI Pan 加载中...');
    vi.advanceTimersByTime(99);
    expect(document.querySelector('.boot-loading')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.querySelector('.boot-loading')).toBeNull();
  });
});

describe('failure notices', () => {
  it('replace the loading text: red for an uncaught error, with message and stack', () => {
    loadingPage();
    const error = new Error('boom');
    window.dispatchEvent(new ErrorEvent('error', { error, message: 'Uncaught Error: boom' }));
    const notice = document.querySelector('.boot-failure--error')!;
    expect(notice).toHaveTextContent('KORI Pan 启动失败：未捕获的错误');
    expect(notice).toHaveTextContent('Uncaught Error: boom');
    expect(notice.querySelector('pre')!.textContent).toBe(error.stack);
  });

  it('amber for an unhandled rejection, and they stay past the loading delay', () => {
    const root = loadingPage();
    holdLoadingText(root);
    const event = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(event, 'reason', { value: '网络不可用' });
    window.dispatchEvent(event);
    vi.advanceTimersByTime(1000);
    const notice = document.querySelector('.boot-failure--rejection')!;
    expect(notice).toHaveTextContent('KORI Pan 启动失败：未处理的异步错误');
    expect(notice).toHaveTextContent('网络不可用');
    (notice.querySelector('button') as HTMLButtonElement).click();
    expect(document.querySelector('.boot-loading')).toBeNull();
  });

  it('show nothing once the loading text is gone', () => {
    document.body.innerHTML = '<div id="root"><main>app</main></div>';
    expect(showBootFailure('error', 'late')).toBe(false);
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('late'), message: 'late' }));
    expect(document.querySelector('.boot-failure')).toBeNull();
  });
});
