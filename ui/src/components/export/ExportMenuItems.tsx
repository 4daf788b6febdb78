import type { ReactNode } from 'react';
import { FileText, Image, Printer } from 'lucide-react';
import { answerDocument, type ExportDocument } from './exportDocument';
import { useAppStore } from '../../store';
import {
  EXPORT_LABELS,
  exportWithProgress,
  savedConversationDocument,
  type ExportKind,
  type ExportProgress,
} from './exportActions';

/**
 * What a menu exports: one answer (titled with its question), the open
 * conversation, or any conversation of the sidebar, each with its questions.
 */
export type ExportSource = { question: string; answer: string } | 'conversation' | { conversationId: string };

const ICONS: Record<ExportKind, ReactNode> = {
  word: <FileText size={14} aria-hidden="true" />,
  image: <Image size={14} aria-hidden="true" />,
  print: <Printer size={14} aria-hidden="true" />,
};

/** The export of `source` as it stands now. */
function documentOf(source: ExportSource): ExportDocument | Promise<ExportDocument> {
  const { conversations, activeConversationId } = useAppStore.getState();
  if (source === 'conversation') return savedConversationDocument(activeConversationId);
  if ('conversationId' in source) return savedConversationDocument(source.conversationId);
  const title = conversations.find((conversation) => conversation.id === activeConversationId)?.title;
  return answerDocument(source.question, source.answer, title ?? '膳策回答');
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
  const choose = (kind: ExportKind) => {
    onChosen();
    void exportWithProgress(kind, () => documentOf(source), onStatus);
  };
  return (
    <>
      {kinds.map((kind) => (
        <button key={kind} type="button" role="menuitem" onClick={() => choose(kind)}>
          {ICONS[kind]}
          {EXPORT_LABELS[kind]}
        </button>
      ))}
    </>
  );
}
