import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { CommandError } from './errors';
import { useCommand } from './useCommand';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('useCommand', () => {
  it('keeps only the answer of the newest read when an older one arrives late', async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    const { result, rerender } = renderHook(({ read }) => useCommand(read), {
      initialProps: { read: () => first.promise },
    });
    expect(result.current).toMatchObject({ data: undefined, loading: true, error: null });
    rerender({ read: () => second.promise });
    await act(async () => second.resolve('新的'));
    await act(async () => first.resolve('旧的'));
    expect(result.current).toMatchObject({ data: '新的', loading: false });
  });

  it('keeps the last answer beside a failure, as a typed error, until a read succeeds', async () => {
    let answer: () => Promise<number> = async () => 1;
    const read = () => answer();
    const { result } = renderHook(() => useCommand(read));
    await waitFor(() => expect(result.current.data).toBe(1));
    answer = async () => {
      throw '读取失败：learning.db 已损坏';
    };
    await act(() => result.current.reload());
    expect(result.current.data).toBe(1);
    expect(result.current.error).toBeInstanceOf(CommandError);
    expect(result.current.error).toMatchObject({ code: 'internal', message: '读取失败：learning.db 已损坏' });
    answer = async () => 2;
    await act(() => result.current.reload());
    expect(result.current).toMatchObject({ data: 2, error: null, loading: false });
  });
});
