import type { ExportProgress } from './exportActions';
import './exportMenu.css';

/** The outcome of the last export beside where it was started: progress, where it went, or what failed. */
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
