// A menu of exports (Word, long image, paper) with the outcome of the last
// one beside it. Fetched when first shown, so the first screen's script stays small.
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { MoreHorizontal } from 'lucide-react';
import { printOpenConversation } from './exportActions';
import { ExportMenuItems } from './ExportMenuItems';
import { useDismiss } from '../../utils/useDismiss';
import './exportMenu.css';

/** What a menu exports: one answer (titled with its question), or the open conversation. */
export type ExportSource = { question: string; answer: string } | 'conversation';

/** What the last export is doing or did: shown beside its menu. */
export interface ExportProgress {
  text: string;
  busy: boolean;
  failed?: boolean;
}

/** A button opening a small menu; `children` gets the function that closes it. */
export function PopupMenu({
  label,
  icon,
  className,
  children,
}: {
  label: string;
  icon: ReactNode;
  className?: string;
  children: (close: () => void) => ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  return (
    <div className={`popup-menu ${className ?? ''}`}>
      <button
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
      {open && <OpenMenu menuRef={menuRef} label={label} onClose={close} render={children} />}
    </div>
  );
}

function OpenMenu({
  menuRef,
  label,
  onClose,
  render,
}: {
  menuRef: RefObject<HTMLDivElement | null>;
  label: string;
  onClose: () => void;
  render: (close: () => void) => ReactNode;
}) {
  useDismiss(menuRef, onClose);
  return (
    <div className="popup-menu__list" role="menu" aria-label={label} ref={menuRef}>
      {render(onClose)}
    </div>
  );
}

/** The outcome of the last export beside the menu: progress, where it went, or what failed. */
export function ExportStatus({ status }: { status: ExportProgress | null }) {
  if (!status) return null;
  return (
    <span
      className={`export-status${status.failed ? ' export-status--failed' : ''}`}
      role={status.failed ? 'alert' : 'status'}
      data-testid="export-status"
    >
      {status.text}
    </span>
  );
}

/** Whether a key press is the print shortcut (Ctrl+P, ⌘P on a Mac keyboard). */
export function isPrintShortcut(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'p';
}

/** The export menu of an answer or of the open conversation; the conversation's also prints on Ctrl+P. */
export function ExportMenu({ label, source, up = false }: { label: string; source: ExportSource; up?: boolean }) {
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const printsOnShortcut = source === 'conversation';
  useEffect(() => {
    if (!printsOnShortcut) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (!isPrintShortcut(event)) return;
      event.preventDefault();
      void printOpenConversation();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [printsOnShortcut]);
  return (
    <>
      <PopupMenu label={label} icon={<MoreHorizontal size={15} />} className={up ? 'popup-menu--up' : undefined}>
        {(close) => <ExportMenuItems source={source} onStatus={setProgress} onChosen={close} />}
      </PopupMenu>
      <ExportStatus status={progress} />
    </>
  );
}
