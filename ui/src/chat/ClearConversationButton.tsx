import { Eraser } from 'lucide-react';
import { useAppStore } from '../store';

/** "清空对话": empties the open conversation (shown in the header and beside the input). */
export function ClearConversationButton() {
  const clearActiveMessages = useAppStore((s) => s.clearActiveMessages);
  return (
    <button type="button" className="icon-button" title="清空对话" aria-label="清空对话" onClick={clearActiveMessages}>
      <Eraser size={16} />
    </button>
  );
}
