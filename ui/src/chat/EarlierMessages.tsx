import { useEffect, useRef, type RefObject } from 'react';

interface Props {
  count: number;
  onShow: () => void;
  scrollRef: RefObject<HTMLElement | null>;
}

/** Stands for the messages above the window; they join when it comes near the view, or on a click. */
export function EarlierMessages({ count, onShow, scrollRef }: Props) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const marker = ref.current;
    if (!marker || typeof IntersectionObserver === 'undefined') return undefined;
    const observer = new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && onShow(), {
      root: scrollRef.current,
      rootMargin: '400px 0px 0px 0px',
    });
    observer.observe(marker);
    return () => observer.disconnect();
  }, [onShow, scrollRef]);
  return (
    <button ref={ref} type="button" className="earlier-messages" onClick={onShow} data-testid="earlier-messages">
      显示更早的 {count} 条消息
    </button>
  );
}
