// The three ways an export leaves the app. Each format's code is fetched on
// first use, so none of it weighs on the first screen.
import { getConversation } from '../../lib/commands';
import { errorText } from '../../lib/errors';
import { useAppStore } from '../../store';
import { fromStoredConversation } from '../../store/conversations';
import { safeFileName, saveBytes } from '../../utils/saveFile';
import { conversationDocument, type ExportDocument } from './exportDocument';

export type ExportKind = 'word' | 'image' | 'print';

export const EXPORT_LABELS: Record<ExportKind, string> = {
  word: '导出 Word',
  image: '导出长图',
  print: '打印 / PDF',
};

export const PROGRESS_TEXT: Record<ExportKind, string> = {
  word: '正在生成 Word 文档…',
  image: '正在生成长图…',
  print: '正在准备打印…',
};

/** What the last export is doing or did: shown beside where it was started. */
export interface ExportProgress {
  text: string;
  busy: boolean;
  failed?: boolean;
}

/** Saves or prints an export; resolves with what to tell the owner, or null when there is nothing to say. */
export async function runExport(kind: ExportKind, exported: ExportDocument): Promise<string | null> {
  if (kind === 'print') {
    const { printDocument } = await import('./print');
    await printDocument(exported);
    return null;
  }
  if (kind === 'word') {
    const { buildDocx } = await import('./docx');
    const where = await saveBytes(safeFileName(exported.title, 'docx'), await buildDocx(exported));
    return where === null ? null : `已保存：${where}`;
  }
  const { renderLongImage } = await import('./longImage');
  const pictures = await renderLongImage(exported);
  const saved: string[] = [];
  for (const [index, picture] of pictures.entries()) {
    const name = pictures.length > 1 ? `${exported.title}（${index + 1}／${pictures.length}）` : exported.title;
    const where = await saveBytes(safeFileName(name, 'png'), picture);
    if (where === null) break;
    saved.push(where);
  }
  if (saved.length === 0) return null;
  return pictures.length > 1 ? `已保存 ${saved.length} 张长图：${saved.join('、')}` : `已保存：${saved[0]}`;
}

/**
 * Exports the document `made` resolves with (made when the export starts, so it
 * holds the content of that moment), telling `onStatus` its progress and outcome.
 */
export async function exportWithProgress(
  kind: ExportKind,
  made: () => ExportDocument | Promise<ExportDocument>,
  onStatus: (status: ExportProgress | null) => void,
): Promise<void> {
  onStatus({ text: PROGRESS_TEXT[kind], busy: true });
  try {
    const outcome = await runExport(kind, await made());
    onStatus(outcome === null ? null : { text: outcome, busy: false });
  } catch (error) {
    onStatus({ text: `${EXPORT_LABELS[kind]}失败：${errorText(error)}。请稍后重试。`, busy: false, failed: true });
  }
}

/**
 * A conversation of the sidebar with its questions, open or not: its messages
 * as the page holds them, or fetched when the page has not loaded them yet.
 */
export async function savedConversationDocument(id: string | null): Promise<ExportDocument> {
  const conversation = useAppStore.getState().conversations.find((candidate) => candidate.id === id);
  if (!conversation) throw new Error('对话不存在或已被删除');
  const messages =
    conversation.loaded === false
      ? fromStoredConversation(await getConversation(conversation.id)).messages
      : conversation.messages;
  return conversationDocument(conversation.title, messages);
}
