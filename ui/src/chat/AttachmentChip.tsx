import { FileSpreadsheet, FileText, X } from 'lucide-react';
import type { AttachmentKind } from '../lib/commands';

interface Props {
  fileName: string;
  kind: AttachmentKind;
  summary: string;
  /** A picture's thumbnail; opened large when `onOpen` is given. */
  previewUrl?: string;
  failed?: boolean;
  onOpen?(): void;
  onRemove?(): void;
}

/** One attached file: a thumbnail for a picture, an icon for a table or document, its name and summary. */
export function AttachmentChip({ fileName, kind, summary, previewUrl, failed = false, onOpen, onRemove }: Props) {
  const icon =
    kind === 'image' && previewUrl ? (
      <img className="attachment-chip-thumb" src={previewUrl} alt={fileName} />
    ) : kind === 'table' ? (
      <FileSpreadsheet size={18} aria-hidden="true" />
    ) : (
      <FileText size={18} aria-hidden="true" />
    );
  return (
    <span className={`attachment-chip${failed ? ' attachment-chip--failed' : ''}`} data-testid="attachment-chip">
      {onOpen ? (
        <button type="button" className="attachment-chip-open" onClick={onOpen} aria-label={`查看大图：${fileName}`}>
          {icon}
        </button>
      ) : (
        icon
      )}
      <span className="attachment-chip-text">
        <span className="attachment-chip-name" title={fileName}>
          {fileName}
        </span>
        <span className="attachment-chip-summary">{summary}</span>
      </span>
      {onRemove && (
        <button type="button" className="attachment-chip-remove" onClick={onRemove} aria-label={`移除 ${fileName}`}>
          <X size={12} />
        </button>
      )}
    </span>
  );
}
