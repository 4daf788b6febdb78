import { useEffect, useState } from 'react';
import { MoreHorizontal } from 'lucide-react';
import { useAppStore } from '../../store';
import { conversationDocument } from './exportDocument';
import { ExportMenuItems, ExportStatus, PopupMenu, type ExportProgress } from './ExportMenu';
import { runExport } from './exportActions';

/** The open conversation, with its questions, as an export. */
function openConversation() {
  const { tasks, activeTaskId, messages } = useAppStore.getState();
  const title = tasks.find((task) => task.id === activeTaskId)?.title ?? '膳策对话';
  return conversationDocument(title, messages);
}

/** Whether a key press is the print shortcut (Ctrl+P, ⌘P on a Mac keyboard). */
export function isPrintShortcut(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'p';
}

/** The conversation's menu in the chat header: the whole conversation to Word, a long image or paper; Ctrl+P prints it. */
export function ConversationMenu() {
  const [progress, setProgress] = useState<ExportProgress | null>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isPrintShortcut(event)) return;
      event.preventDefault();
      void runExport('print', openConversation());
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <>
      <ExportStatus status={progress} />
      <PopupMenu label="对话操作" icon={<MoreHorizontal size={16} />}>
        {(close) => <ExportMenuItems document={openConversation} onStatus={setProgress} onChosen={close} />}
      </PopupMenu>
    </>
  );
}
