// The three ways an export leaves the app. Each format's code is fetched on
// first use, so none of it weighs on the first screen.
import { safeFileName, saveBytes } from '../../utils/saveFile';
import { useAppStore } from '../../store';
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

/** Prints the open conversation with its questions (Ctrl+P). */
export function printOpenConversation(): Promise<string | null> {
  const { tasks, activeTaskId, messages } = useAppStore.getState();
  const title = tasks.find((task) => task.id === activeTaskId)?.title ?? '膳策对话';
  return runExport('print', conversationDocument(title, messages));
}
