import { useEffect, useRef, useState, type FormEvent } from 'react';
import { PRODUCT_VERSION } from '../utils/product';
import { BookOpen, Brain, Calculator, LayoutGrid, MessagesSquare, Plus, Search, Users, X } from 'lucide-react';
import { Logo } from '../components/Logo';
import { useBackendConnection, type BackendConnection } from '../lib/connection';
import { useAppStore } from '../store';
import { NAV_ENTRIES, type Page } from './pages';
import { ConversationList } from './ConversationList';
import { UserCorner } from './UserCorner';

const NAV_ICONS: Record<string, typeof MessagesSquare> = {
  chat: MessagesSquare,
  experts: Users,
  skills: BookOpen,
  tools: Calculator,
  learning: Brain,
};

interface SidebarProps {
  activeTab: string;
  /** Off-screen on a narrow window: nothing inside may take focus. */
  hidden: boolean;
  onNavigate: (page: Page) => void;
}

/**
 * "新建任务": the chat shows an empty conversation at once, so a question typed
 * while the name box is open starts the new conversation, never the old one.
 * The name then goes to that conversation; "取消" before any question returns
 * to the conversation that was open.
 */
function NewConversationForm({ onCreated }: { onCreated: () => void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  const started = useRef<{ previous: string | null; at: number }>({ previous: null, at: 0 });

  useEffect(() => {
    if (open) inputRef.current?.focus();
  }, [open]);

  const begin = () => {
    const store = useAppStore.getState();
    started.current = { previous: store.activeConversationId, at: Date.now() };
    store.startBlankConversation();
    store.navigate('chat');
    setOpen(true);
  };

  const close = () => {
    setName('');
    setOpen(false);
  };

  const cancel = () => {
    const store = useAppStore.getState();
    const { previous } = started.current;
    if (store.activeConversationId === null && previous !== null) store.switchConversation(previous);
    close();
  };

  const create = (event?: FormEvent) => {
    event?.preventDefault();
    const store = useAppStore.getState();
    const title = name.trim();
    // A question asked meanwhile already started the conversation: it takes the name.
    const begun = store.getActiveConversation();
    if (begun && begun.createdAt.getTime() >= started.current.at) {
      if (title) void store.renameConversation(begun.id, title);
    } else {
      store.createConversation(title || '新对话');
    }
    close();
    onCreated();
  };

  if (!open) {
    return (
      <button type="button" className="new-task" onClick={begin}>
        <Plus size={16} strokeWidth={2.5} aria-hidden="true" />
        新建任务
      </button>
    );
  }
  return (
    <form className="new-task-form" onSubmit={create}>
      <input
        ref={inputRef}
        type="text"
        placeholder="输入任务名称..."
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') cancel();
        }}
        aria-label="任务名称"
      />
      <div className="new-task-form__actions">
        <button type="button" className="new-task-form__cancel" onClick={cancel}>
          取消
        </button>
        <button type="submit" className="new-task-form__create">
          创建
        </button>
      </div>
    </form>
  );
}

/** Brand, conversation search, new conversation, navigation, the conversation list and the user's corner. */
const CONNECTION_TITLES: Record<BackendConnection, string> = {
  connected: '服务就绪',
  connecting: '正在连接服务…',
  disconnected: '与服务的连接已断开，正在重连…',
  unauthorized: '访问令牌无效，请使用启动时给出的地址',
};

export function Sidebar({ activeTab, hidden, onNavigate }: SidebarProps) {
  const connection = useBackendConnection();
  const query = useAppStore((state) => state.conversationSearchQuery);
  const setConversationSearchQuery = useAppStore((state) => state.setConversationSearchQuery);

  return (
    <aside className="sidebar" aria-label="侧边栏" inert={hidden}>
      <div className="sidebar__brand">
        <Logo size={38} />
        <div className="sidebar__brand-text">
          <div className="sidebar__brand-name">
            Koripan 膳策
            <span className="sidebar__version">{PRODUCT_VERSION}</span>
          </div>
          <div className="sidebar__brand-line">餐饮AI专家系统</div>
        </div>
        <span
          className={`online-dot${connection === 'connected' ? '' : ' online-dot--off'}`}
          title={CONNECTION_TITLES[connection]}
          role="status"
          aria-label={CONNECTION_TITLES[connection]}
        />
      </div>

      <div className="sidebar__search">
        <label className="task-search">
          <Search size={15} className="task-search__icon" aria-hidden="true" />
          <input
            className="text-box"
            type="search"
            placeholder="搜索任务"
            value={query}
            onChange={(event) => setConversationSearchQuery(event.target.value)}
            aria-label="搜索任务"
          />
          {query && (
            <button
              type="button"
              className="task-search__clear"
              onClick={() => setConversationSearchQuery('')}
              aria-label="清除搜索"
            >
              <X size={13} />
            </button>
          )}
        </label>
        <button type="button" className="sidebar__grid" aria-label="视图" tabIndex={-1}>
          <LayoutGrid size={16} />
        </button>
      </div>

      <div className="sidebar__new">
        <NewConversationForm onCreated={() => onNavigate('chat')} />
      </div>

      <nav className="nav" aria-label="导航">
        {NAV_ENTRIES.map((entry) => {
          const Icon = NAV_ICONS[entry.page];
          const active = activeTab === entry.page;
          return (
            <button
              key={entry.page}
              type="button"
              className={`list-row nav__entry${active ? ' nav__entry--active' : ''}`}
              aria-current={active ? 'page' : undefined}
              onClick={() => onNavigate(entry.page)}
            >
              <span className="nav__icon">
                <Icon size={17} />
              </span>
              <span className="nav__text">
                <span className="nav__label">{entry.label}</span>
                <span className="nav__description">{entry.description}</span>
              </span>
              {entry.badge && <span className="nav__badge">{entry.badge}</span>}
            </button>
          );
        })}
      </nav>

      <div className="sidebar__tasks">
        <ConversationList onOpenConversation={() => onNavigate('chat')} />
      </div>

      <UserCorner onOpenSettings={() => onNavigate('settings')} />
    </aside>
  );
}
