import { Eraser } from 'lucide-react';
import { useAppStore } from '../store';

/** "清空对话": empties the open conversation, with an undo (shown in the header and beside the input). */
export function ClearConversationButton() {
  const clearActiveMessages = useAppStore((s) => s.clearActiveMessages);
  const empty = useAppStore((s) => s.messages.length === 0);
  const isGenerating = useAppStore((s) => s.isGenerating);
  return (
    <button
      type="button"
      className="icon-button"
      title="清空对话"
      aria-label="清空对话"
      disabled={empty || isGenerating}
      onClick={clearActiveMessages}
    >
      <Eraser size={16} />
    </button>
  );
}
