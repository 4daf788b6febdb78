// The bar shown while the owner picks messages of the open conversation: how
// many are picked, and their export as a long image or a Word file. Loaded when
// picking starts, with the export code it needs.
import { useState } from 'react';
import { FileText, Image } from 'lucide-react';
import type { UiMessage } from '../store';
import { exportWithProgress, type ExportKind, type ExportProgress } from '../components/export/exportActions';
import { conversationDocument } from '../components/export/exportDocument';
import { ExportStatus } from '../components/export/ExportStatus';

interface Props {
  title: string;
  /** The picked messages, in the conversation's order. */
  picked: UiMessage[];
  onCancel: () => void;
}

export function MessageSelectionBar({ title, picked, onCancel }: Props) {
  const [status, setStatus] = useState<ExportProgress | null>(null);
  const idle = picked.length > 0 && !status?.busy;
  const run = (kind: ExportKind) => void exportWithProgress(kind, () => conversationDocument(title, picked), setStatus);
  return (
    <div className="selection-bar" role="toolbar" aria-label="导出所选消息" data-testid="selection-bar">
      <span className="selection-bar__count" aria-live="polite">
        已选 {picked.length} 条
      </span>
      <ExportStatus status={status} />
      <div className="selection-bar__actions">
        <button type="button" className="primary" disabled={!idle} onClick={() => run('image')}>
          <Image size={14} aria-hidden="true" />
          导出长图
        </button>
        <button type="button" disabled={!idle} onClick={() => run('word')}>
          <FileText size={14} aria-hidden="true" />
          导出 Word
        </button>
        <button type="button" onClick={onCancel}>
          取消
        </button>
      </div>
    </div>
  );
}
