// One way for a screen to read from the back end: the answer, the failure as a
// CommandError, whether a read is on its way, and a way to read again.
import { useCallback, useEffect, useRef, useState } from 'react';
import { asCommandError, type CommandError } from './errors';

export interface CommandState<T> {
  /** The last answer; undefined until the first one came. It stays while the next read runs or fails. */
  data: T | undefined;
  /** Why the last read failed; null once one succeeds. */
  error: CommandError | null;
  loading: boolean;
  /** Reads again at once; resolves when the answer is in. */
  reload(): Promise<void>;
}

/**
 * Runs `read` when the screen shows and again whenever `read` changes (give it
 * through useCallback with what it depends on), after `delayMs` when typing
 * should settle first. Only the newest read's answer is kept, and none once the
 * screen is gone.
 */
export function useCommand<T>(read: () => Promise<T>, { delayMs = 0 }: { delayMs?: number } = {}): CommandState<T> {
  const [state, setState] = useState<Omit<CommandState<T>, 'reload'>>({
    data: undefined,
    error: null,
    loading: true,
  });
  const newest = useRef(0);

  const reload = useCallback(async () => {
    const call = ++newest.current;
    setState((current) => (current.loading ? current : { ...current, loading: true }));
    try {
      const data = await read();
      if (call === newest.current) setState({ data, error: null, loading: false });
    } catch (failure) {
      if (call === newest.current)
        setState((current) => ({ ...current, error: asCommandError(failure), loading: false }));
    }
  }, [read]);

  useEffect(() => {
    const timer = delayMs > 0 ? setTimeout(() => void reload(), delayMs) : undefined;
    if (timer === undefined) void reload();
    return () => {
      clearTimeout(timer);
      // A read still on its way answers for a screen or a question that is gone.
      newest.current += 1;
    };
  }, [reload, delayMs]);

  return { ...state, reload };
}
