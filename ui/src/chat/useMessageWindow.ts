import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';

// Messages kept on the page at the end of a conversation. Older ones join as
// the owner scrolls up: every mounted answer costs the window about a
// megabyte, so a long conversation no longer grows the page without bound.
export const MESSAGE_WINDOW = 12;

/** Index of the first message on the page when the newest `shown` of `count` are. */
export function firstShownIndex(count: number, shown: number): number {
  return Math.max(0, count - shown);
}

/**
 * The newest messages of a conversation, widened by `showEarlier` (the view
 * keeps its place) and narrowed again by `collapse` or by another conversation.
 */
export function useMessageWindow(
  count: number,
  conversationId: string | null,
  scrollRef: RefObject<HTMLElement | null>,
) {
  const [widened, setWidened] = useState({ conversationId, shown: MESSAGE_WINDOW });
  // Another conversation (also on the way back to this one) starts narrow.
  if (widened.conversationId !== conversationId) setWidened({ conversationId, shown: MESSAGE_WINDOW });
  const shown = widened.conversationId === conversationId ? widened.shown : MESSAGE_WINDOW;
  const start = firstShownIndex(count, shown);
  // Distance from the view's top to the end of the conversation, kept while
  // older messages are added above.
  const keptDistance = useRef<number | null>(null);

  const showEarlier = useCallback(() => {
    const view = scrollRef.current;
    if (view) keptDistance.current = view.scrollHeight - view.scrollTop;
    setWidened({ conversationId, shown: shown + MESSAGE_WINDOW });
  }, [conversationId, scrollRef, shown]);

  const collapse = useCallback(() => {
    setWidened((current) =>
      current.conversationId === conversationId && current.shown === MESSAGE_WINDOW
        ? current
        : { conversationId, shown: MESSAGE_WINDOW },
    );
  }, [conversationId]);

  useLayoutEffect(() => {
    const view = scrollRef.current;
    const distance = keptDistance.current;
    keptDistance.current = null;
    if (view && distance !== null) view.scrollTop = view.scrollHeight - distance;
  }, [shown, scrollRef]);

  return { start, showEarlier, collapse };
}
