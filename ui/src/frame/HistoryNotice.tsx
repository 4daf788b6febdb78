import { TriangleAlert } from 'lucide-react';
import { useAppStore } from '../store';

/** A problem with keeping conversations, shown until it is solved; "重试" tries again at once. */
export function HistoryNotice() {
  const notice = useAppStore((state) => state.historyNotice);
  if (!notice) return null;
  const retry = () => {
    const store = useAppStore.getState();
    useAppStore.setState({ historyNotice: null });
    store.retrySaves();
    if (store.conversations.length === 0 || notice.startsWith('对话历史不可用')) void store.loadConversations();
  };
  return (
    <div className="history-notice" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span className="history-notice__text">{notice}</span>
      <button type="button" onClick={retry}>
        重试
      </button>
    </div>
  );
}
