// A menu of exports (Word, long image, paper) with the outcome of the last
// one beside it. Fetched when first shown, so the first screen's script stays small.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { MoreHorizontal } from 'lucide-react';
import { exportWithProgress, savedConversationDocument, type ExportProgress } from './exportActions';
import { ExportMenuItems, type ExportSource } from './ExportMenuItems';
import { ExportStatus } from './ExportStatus';
import { useAppStore } from '../../store';
import { useDismiss } from '../../utils/useDismiss';
import '../menuPanel.css';
import './exportMenu.css';

/** A button opening a small menu; `children` gets the function that closes it. */
export function PopupMenu({
  label,
  icon,
  up = false,
  children,
}: {
  label: string;
  icon: ReactNode;
  /** Opens above the button (at the foot of an answer). */
  up?: boolean;
  children: (close: () => void) => ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  return (
    <div className="popup-menu">
      <button
        ref={buttonRef}
        type="button"
        className="feedback-button"
        title={label}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        {icon}
      </button>
      {open && buttonRef.current && (
        <OpenMenu menuRef={menuRef} button={buttonRef} up={up} label={label} onClose={close} render={children} />
      )}
    </div>
  );
}

// The list is laid over the whole page, next to its button: a message clips
// what overflows it (it skips drawing while off screen).
function OpenMenu({
  menuRef,
  button,
  up,
  label,
  onClose,
  render,
}: {
  menuRef: RefObject<HTMLDivElement | null>;
  button: RefObject<HTMLButtonElement | null>;
  up: boolean;
  label: string;
  onClose: () => void;
  render: (close: () => void) => ReactNode;
}) {
  useDismiss(menuRef, onClose, true, button);
  const rect = button.current!.getBoundingClientRect();
  const place: CSSProperties = up
    ? { left: rect.left, bottom: window.innerHeight - rect.top + 4 }
    : { right: window.innerWidth - rect.right, top: rect.bottom + 4 };
  return createPortal(
    <div className="popup-menu__layer">
      <div className="menu-panel popup-menu__list" role="menu" aria-label={label} ref={menuRef} style={place}>
        {render(onClose)}
      </div>
    </div>,
    document.body,
  );
}

/** Whether a key press is the print shortcut (Ctrl+P, ⌘P on a Mac keyboard). */
export function isPrintShortcut(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'p';
}

/**
 * The export menu of an answer or of the open conversation; the conversation's
 * also prints on Ctrl+P. `more` adds entries of the caller's own below the exports.
 */
export function ExportMenu({
  label,
  source,
  up = false,
  more,
}: {
  label: string;
  source: ExportSource;
  up?: boolean;
  more?: (close: () => void) => ReactNode;
}) {
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const printsOnShortcut = source === 'conversation';
  useEffect(() => {
    if (!printsOnShortcut) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!isPrintShortcut(event)) return;
      event.preventDefault();
      void exportWithProgress(
        'print',
        () => savedConversationDocument(useAppStore.getState().activeConversationId),
        setProgress,
      );
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [printsOnShortcut]);
  return (
    <>
      <PopupMenu label={label} icon={<MoreHorizontal size={15} />} up={up}>
        {(close) => (
          <>
            <ExportMenuItems source={source} onStatus={setProgress} onChosen={close} />
            {more?.(close)}
          </>
        )}
      </PopupMenu>
      <ExportStatus status={progress} />
    </>
  );
}
