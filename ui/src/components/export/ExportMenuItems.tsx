import type { ReactNode } from 'react';
import { FileText, Image, Printer } from 'lucide-react';
import { answerDocument, conversationDocument, type ExportDocument } from './exportDocument';
import { useAppStore } from '../../store';
import { EXPORT_LABELS, PROGRESS_TEXT, runExport, type ExportKind } from './exportActions';
import type { ExportProgress, ExportSource } from './ExportMenu';

const ICONS: Record<ExportKind, ReactNode> = {
  word: <FileText size={14} aria-hidden="true" />,
  image: <Image size={14} aria-hidden="true" />,
  print: <Printer size={14} aria-hidden="true" />,
};

/** The export of `source` as it stands now (an answer, or the open conversation with its questions). */
function documentOf(source: ExportSource): ExportDocument {
  const { tasks, activeTaskId, messages } = useAppStore.getState();
  const title = tasks.find((task) => task.id === activeTaskId)?.title;
  if (source === 'conversation') return conversationDocument(title ?? '膳策对话', messages);
  return answerDocument(source.question, source.answer, title ?? '膳策回答');
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The export entries of a menu: Word, long image and paper, with their progress and outcome. */
export function ExportMenuItems({
  kinds = ['word', 'image', 'print'],
  source,
  onStatus,
  onChosen,
}: {
  kinds?: ExportKind[];
  /** Made into a document when an entry is chosen, so the export holds the content of that moment. */
  source: ExportSource;
  onStatus: (status: ExportProgress | null) => void;
  onChosen: () => void;
}) {
  const choose = async (kind: ExportKind) => {
    onChosen();
    onStatus({ text: PROGRESS_TEXT[kind], busy: true });
    try {
      const outcome = await runExport(kind, documentOf(source));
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
