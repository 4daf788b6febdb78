import { useAppStore } from '../store';
import type { PendingDeletion } from '../store';

const DONE: Record<PendingDeletion['kind'], string> = { delete: '已删除', clear: '已清空' };

/** The last deleted ('delete') or emptied ('clear') conversation, with "撤销" while its undo time runs. */
export function UndoNotice({ kind, className = '' }: { kind: PendingDeletion['kind']; className?: string }) {
  const pending = useAppStore((state) => state.pendingDeletion);
  if (!pending || pending.kind !== kind) return null;
  return (
    <div className={`undo-notice ${className}`} role="status">
      <span className="undo-notice__text">
        {DONE[kind]}「{pending.conversation.title}」
      </span>
      <button type="button" onClick={() => useAppStore.getState().undoDeletion()}>
        撤销
      </button>
    </div>
  );
}
