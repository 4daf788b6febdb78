import { useCallback, useRef, useState, type ReactNode, type RefObject } from 'react';
import { FileText, Image, Printer } from 'lucide-react';
import { useDismiss } from '../../utils/useDismiss';
import type { ExportDocument } from './exportDocument';
import { EXPORT_LABELS, PROGRESS_TEXT, runExport, type ExportKind } from './exportActions';
import './exportMenu.css';

const ICONS: Record<ExportKind, ReactNode> = {
  word: <FileText size={14} aria-hidden="true" />,
  image: <Image size={14} aria-hidden="true" />,
  print: <Printer size={14} aria-hidden="true" />,
};

/** What the last export is doing or did: shown beside its menu. */
export interface ExportProgress {
  text: string;
  busy: boolean;
  failed?: boolean;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The export entries of a menu: Word, long image and paper, with their progress and outcome. */
export function ExportMenuItems({
  kinds = ['word', 'image', 'print'],
  document,
  onStatus,
  onChosen,
}: {
  kinds?: ExportKind[];
  /** Made when an entry is chosen, so the export holds the content of that moment. */
  document: () => ExportDocument;
  onStatus: (status: ExportProgress | null) => void;
  onChosen: () => void;
}) {
  const choose = async (kind: ExportKind) => {
    onChosen();
    onStatus({ text: PROGRESS_TEXT[kind], busy: true });
    try {
      const outcome = await runExport(kind, document());
      onStatus(outcome === null ? null : { text: outcome, busy: false });
    } catch (error) {
      onStatus({ text: `${EXPORT_LABELS[kind]}失败：${errorText(error)}。请稍后重试。`, busy: false, failed: true });
    }
  };
  return (
    <>
      {kinds.map((kind) => (
        <button key={kind} type="button" role="menuitem" onClick={() => void choose(kind)}>
          {ICONS[kind]}
          {EXPORT_LABELS[kind]}
        </button>
      ))}
    </>
  );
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
