import { TriangleAlert } from 'lucide-react';
import { useAppStore } from '../store';

/** Said once: the model settings file was damaged, set aside, and the built-in models carry on. */
export function EndpointsNotice() {
  const notice = useAppStore((state) => state.endpointsNotice);
  if (!notice) return null;
  return (
    <div className="history-notice" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span className="history-notice__text">{notice}</span>
      <button type="button" onClick={() => useAppStore.setState({ endpointsNotice: null })}>
        知道了
      </button>
    </div>
  );
}
