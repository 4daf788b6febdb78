import { useEffect, type RefObject } from 'react';

/**
 * Closes a pop-up menu on Escape or on a press outside the menu's parent (the
 * menu together with the button that opened it), while `open`.
 */
export function useDismiss(
  menu: RefObject<HTMLElement | null>,
  onClose: () => void,
  open = true,
  /** The button that opens the menu, when it is not beside the menu (it toggles the menu itself). */
  trigger?: RefObject<HTMLElement | null>,
) {
  useEffect(() => {
    if (!open) return undefined;
    const closeOutside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!menu.current?.parentElement?.contains(target) && !trigger?.current?.contains(target)) onClose();
    };
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', closeOutside);
    document.addEventListener('keydown', closeOnEscape);
    return () => {
      document.removeEventListener('mousedown', closeOutside);
      document.removeEventListener('keydown', closeOnEscape);
    };
  }, [menu, onClose, open, trigger]);
}
