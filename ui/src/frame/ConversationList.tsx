import { lazy, Suspense, useEffect, useRef, useState, type FormEvent } from 'react';
import { ChevronDown, ChevronUp, Download, MessageSquare, MoreHorizontal, Pencil, Search, Trash2 } from 'lucide-react';
import { exportConversation } from '../lib/commands';
import { UndoNotice } from '../components/UndoNotice';
import '../components/menuPanel.css';
import type { ExportProgress } from '../components/export/exportActions';
import { ExportStatus } from '../components/export/ExportStatus';
import { useAppStore } from '../store';
import type { Conversation } from '../store';
import { safeFileName, saveText } from '../utils/saveFile';
import { useDismiss } from '../utils/useDismiss';
import { CONVERSATION_LIST_LIMIT, conversationListView, conversationMeta } from './conversationList';
import { errorText } from '../lib/errors';

interface ConversationListProps {
  onOpenConversation: () => void;
}

const SEARCH_DELAY_MS = 250;

// Word, long image and paper: fetched when a conversation's menu is first opened.
const ExportMenuItems = lazy(() =>
  import('../components/export/ExportMenuItems').then((module) => ({ default: module.ExportMenuItems })),
);

/**
 * Rename, export (Markdown to read, a backup file that imports again, Word,
 * long image, paper) and delete of one conversation, open or not.
 */
function ConversationMenu({
  conversation,
  onRename,
  onClose,
  onExportStatus,
}: {
  conversation: Conversation;
  onRename: () => void;
  onClose: () => void;
  onExportStatus: (status: ExportProgress | null) => void;
}) {
  const menuRef = useRef<HTMLDivElement>(null);
  useDismiss(menuRef, onClose);

  const exportAs = async (format: 'markdown' | 'json') => {
    onClose();
    try {
      const text = await exportConversation(conversation.id, format);
      if (format === 'markdown') await saveText(safeFileName(conversation.title, 'md'), text, 'text/markdown');
      else await saveText(safeFileName(conversation.title, 'json'), text, 'application/json');
    } catch (error) {
      useAppStore.setState({ historyNotice: `导出对话失败：${errorText(error)}` });
    }
  };

  return (
    <div className="menu-panel task-menu" role="menu" ref={menuRef} aria-label={`${conversation.title} 的操作`}>
      <button type="button" role="menuitem" onClick={onRename}>
        <Pencil size={14} aria-hidden="true" />
        重命名
      </button>
      <button type="button" role="menuitem" onClick={() => void exportAs('markdown')}>
        <Download size={14} aria-hidden="true" />
        导出 Markdown
      </button>
      <button
        type="button"
        role="menuitem"
        title="JSON 备份文件，可在 设置 → 数据 中导入"
        onClick={() => void exportAs('json')}
      >
        <Download size={14} aria-hidden="true" />
        导出备份（可导入）
      </button>
      <Suspense fallback={null}>
        <ExportMenuItems source={{ conversationId: conversation.id }} onStatus={onExportStatus} onChosen={onClose} />
      </Suspense>
      <button
        type="button"
        role="menuitem"
        className="menu-panel__danger"
        onClick={() => {
          onClose();
          useAppStore.getState().deleteConversation(conversation.id);
        }}
      >
        <Trash2 size={14} aria-hidden="true" />
        删除
      </button>
    </div>
  );
}

function RenameForm({ conversation, onDone }: { conversation: Conversation; onDone: () => void }) {
  const [title, setTitle] = useState(conversation.title);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void useAppStore.getState().renameConversation(conversation.id, title);
    onDone();
  };
  return (
    <form className="task__rename" onSubmit={submit}>
      <input
        ref={inputRef}
        type="text"
        value={title}
        aria-label="新的对话名称"
        onChange={(event) => setTitle(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') onDone();
        }}
        onBlur={onDone}
      />
    </form>
  );
}

/** The sidebar search: matches from the back end, each with the text around the match. */
function SearchResults({ query, onOpenConversation }: { query: string; onOpenConversation: () => void }) {
  const results = useAppStore((state) => state.searchResults);
  const total = useAppStore((state) => state.searchTotal);
  // A frequent word's total is the back end's estimate.
  const about = useAppStore((state) => (state.searchTotalExact ? '' : '约 '));
  const activeConversationId = useAppStore((state) => state.activeConversationId);

  useEffect(() => {
    const timer = setTimeout(() => void useAppStore.getState().searchConversations(query), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query]);

  if (results === null) {
    return <p className="tasks__searching">正在搜索…</p>;
  }
  if (results.length === 0) {
    return (
      <div className="tasks__empty">
        <Search size={22} aria-hidden="true" />
        <p className="tasks__empty-title">没有找到相关对话</p>
        <p className="tasks__empty-hint">换个关键词试试</p>
      </div>
    );
  }
  return (
    <>
      <ul className="tasks__list" aria-label="搜索结果">
        {results.map((result) => (
          <li key={result.id} className={`task${result.id === activeConversationId ? ' task--active' : ''}`}>
            <button
              type="button"
              className="task__open"
              onClick={() => {
                void useAppStore.getState().openConversation(result.id);
                onOpenConversation();
              }}
            >
              <span className="task__marker" aria-hidden="true" />
              <span className="task__text">
                <span className="task__title">{result.title}</span>
                {result.snippet && <span className="task__snippet">{result.snippet}</span>}
              </span>
            </button>
          </li>
        ))}
      </ul>
      {total > results.length && (
        <button
          type="button"
          className="tasks__more"
          onClick={() => void useAppStore.getState().loadMoreSearchResults()}
        >
          <ChevronDown size={14} aria-hidden="true" />
          展开更多 ({about}
          {total - results.length})
        </button>
      )}
    </>
  );
}

/** The account's conversations, newest first, or the matches of the search. */
export function ConversationList({ onOpenConversation }: ConversationListProps) {
  const conversations = useAppStore((state) => state.conversations);
  const total = useAppStore((state) => state.conversationTotal);
  const query = useAppStore((state) => state.conversationSearchQuery);
  const searchTotal = useAppStore((state) => state.searchTotal);
  const searchTotalExact = useAppStore((state) => state.searchTotalExact);
  const searchResults = useAppStore((state) => state.searchResults);
  const activeConversationId = useAppStore((state) => state.activeConversationId);
  const switchConversation = useAppStore((state) => state.switchConversation);
  const [expanded, setExpanded] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [exportStatus, setExportStatus] = useState<ExportProgress | null>(null);

  const searching = query.trim() !== '';
  const { shown, hidden } = conversationListView(conversations, expanded, total);
  const count = searching ? (searchResults === null ? 0 : searchTotal) : Math.max(total, conversations.length);
  const now = new Date();

  const showMore = () => {
    if (!expanded && conversations.length > CONVERSATION_LIST_LIMIT) {
      setExpanded(true);
      return;
    }
    setExpanded(true);
    void useAppStore.getState().loadMoreConversations();
  };

  return (
    <section className="tasks" aria-label="任务">
      <h2 className="tasks__heading">
        任务
        {count > 0 && (
          <span className="tasks__count">
            {searching && !searchTotalExact ? '约' : ''}
            {count}
          </span>
        )}
      </h2>
      <UndoNotice kind="delete" />
      {exportStatus && (
        <div className="tasks__export">
          <ExportStatus status={exportStatus} />
        </div>
      )}
      {searching ? (
        <SearchResults query={query} onOpenConversation={onOpenConversation} />
      ) : conversations.length === 0 ? (
        <div className="tasks__empty">
          <MessageSquare size={22} aria-hidden="true" />
          <p className="tasks__empty-title">暂无任务记录</p>
          <p className="tasks__empty-hint">点击上方「新建任务」开始</p>
        </div>
      ) : (
        <ul className="tasks__list">
          {shown.map((conversation) => {
            const active = conversation.id === activeConversationId;
            return (
              <li key={conversation.id} className={`task${active ? ' task--active' : ''}`}>
                {renaming === conversation.id ? (
                  <RenameForm conversation={conversation} onDone={() => setRenaming(null)} />
                ) : (
                  <button
                    type="button"
                    className="task__open"
                    aria-current={active ? 'true' : undefined}
                    onClick={() => {
                      switchConversation(conversation.id);
                      onOpenConversation();
                    }}
                  >
                    <span className="task__marker" aria-hidden="true" />
                    <span className="task__text">
                      <span className="task__title">{conversation.title}</span>
                      <span className="task__meta">{conversationMeta(conversation, now)}</span>
                    </span>
                  </button>
                )}
                <button
                  type="button"
                  className="task__menu-button"
                  title="更多操作"
                  aria-label={`更多操作：${conversation.title}`}
                  aria-haspopup="menu"
                  aria-expanded={menuFor === conversation.id}
                  onClick={() => setMenuFor((open) => (open === conversation.id ? null : conversation.id))}
                >
                  <MoreHorizontal size={15} />
                </button>
                {menuFor === conversation.id && (
                  <ConversationMenu
                    conversation={conversation}
                    onClose={() => setMenuFor(null)}
                    onExportStatus={setExportStatus}
                    onRename={() => {
                      setMenuFor(null);
                      setRenaming(conversation.id);
                    }}
                  />
                )}
              </li>
            );
          })}
        </ul>
      )}
      {!searching && hidden > 0 && (
        <button type="button" className="tasks__more" onClick={showMore}>
          <ChevronDown size={14} aria-hidden="true" />
          展开更多 ({hidden})
        </button>
      )}
      {!searching && expanded && shown.length > CONVERSATION_LIST_LIMIT && (
        <button type="button" className="tasks__more" onClick={() => setExpanded(false)}>
          <ChevronUp size={14} aria-hidden="true" />
          收起
        </button>
      )}
    </section>
  );
}
