import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, ChevronRight, Copy, LogOut, Settings } from 'lucide-react';
import { useAppStore } from '../store';
import { BUILD_LINE } from './pages';
import { avatarLetter } from '../utils/avatarLetter';
import { useDismiss } from '../utils/useDismiss';

interface UserCornerProps {
  onOpenSettings: () => void;
}

type CopyState = 'idle' | 'copied' | 'failed';

/** The signed-in user at the foot of the sidebar, with a panel for id, nickname, settings and sign-out. */
export function UserCorner({ onOpenSettings }: UserCornerProps) {
  const userName = useAppStore((state) => state.userName);
  const userId = useAppStore((state) => state.userId);
  const userEmail = useAppStore((state) => state.userEmail);
  const updateUserName = useAppStore((state) => state.updateUserName);
  const logout = useAppStore((state) => state.logout);
  const [open, setOpen] = useState(false);
  const [copyState, setCopyState] = useState<CopyState>('idle');
  const panelRef = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(panelRef, close, open);

  useEffect(() => {
    if (copyState === 'idle') return;
    const timer = window.setTimeout(() => setCopyState('idle'), 1500);
    return () => window.clearTimeout(timer);
  }, [copyState]);

  const copyId = async () => {
    try {
      await navigator.clipboard.writeText(userId);
      setCopyState('copied');
    } catch {
      setCopyState('failed');
    }
  };

  return (
    <div className="user-corner">
      {open && (
        <div className="user-panel" role="dialog" aria-label="用户信息" ref={panelRef}>
          <div className="user-panel__id">
            <div className="user-panel__id-head">
              <span aria-hidden="true">🆔</span>
              <span className="user-panel__label">用户 ID</span>
            </div>
            <div className="user-panel__id-row">
              <code className="user-panel__id-value" data-testid="user-id">
                {userId || '---'}
              </code>
              <button type="button" className="user-panel__copy" onClick={copyId} disabled={!userId}>
                {copyState === 'copied' ? <Check size={13} /> : <Copy size={13} />}
                {copyState === 'copied' ? '已复制' : copyState === 'failed' ? '复制失败' : '复制'}
              </button>
            </div>
            <p className="user-panel__hint">客服可凭此ID查询使用日志</p>
          </div>

          <label className="user-panel__nickname">
            <span className="user-panel__label">昵称</span>
            <input
              type="text"
              placeholder="输入你的昵称..."
              value={userName}
              onChange={(event) => updateUserName(event.target.value)}
            />
          </label>

          <button
            type="button"
            className="user-panel__entry"
            onClick={() => {
              setOpen(false);
              onOpenSettings();
            }}
          >
            <span className="user-panel__entry-icon">
              <Settings size={16} />
            </span>
            <span className="user-panel__entry-text">
              <span className="user-panel__entry-title">系统设置</span>
              <span className="user-panel__entry-sub">模型 · 集成 · 关于</span>
            </span>
            <ChevronRight size={16} className="user-panel__entry-chevron" />
          </button>

          <p className="user-panel__build">{BUILD_LINE}</p>

          <button
            type="button"
            className="user-panel__logout"
            onClick={() => {
              setOpen(false);
              logout();
            }}
          >
            <LogOut size={15} />
            退出登录
          </button>
        </div>
      )}

      <button
        type="button"
        className={`user-corner__button${open ? ' user-corner__button--open' : ''}`}
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        <span className="user-avatar" aria-hidden="true">
          {avatarLetter(userName)}
        </span>
        <span className="user-corner__text">
          <span className="user-corner__name">{userName || '未设置昵称'}</span>
          {/* The technical id stays in the panel, for customer service. */}
          <span className="user-corner__id">{userEmail || '本机账户'}</span>
        </span>
        <ChevronRight size={16} className="user-corner__chevron" aria-hidden="true" />
      </button>
    </div>
  );
}
