import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Menu } from 'lucide-react';
import { useAppStore } from '../store';
import { EndpointsNotice } from './EndpointsNotice';
import { HistoryNotice } from './HistoryNotice';
import { PAGE_TITLES, type Page } from './pages';
import { Sidebar } from './Sidebar';
import { useNarrowWindow } from './useNarrowWindow';
import './Frame.css';

/** The signed-in screen: sidebar and the current page, drawn by `renderPage`. */
export function Frame({ renderPage }: { renderPage: (page: Page) => ReactNode }) {
  const [page, setPage] = useState<Page>('chat');
  const activeTab = useAppStore((state) => state.activeTab);
  const sidebarOpen = useAppStore((state) => state.sidebarOpen);
  const narrow = useNarrowWindow();

  // A freshly built frame starts on the chat page; pages that send the user
  // elsewhere (an expert's card, a skill) do so through `navigate`.
  useEffect(() => {
    const store = useAppStore.getState();
    if (store.activeTab !== 'chat') store.navigate('chat');
    void store.loadEndpoints();
    void store.loadGroups();
    return useAppStore.subscribe((state, previous) => {
      if (state.activeTab !== previous.activeTab) setPage(state.activeTab);
    });
  }, []);

  const closeSidebarOnNarrow = useCallback(() => {
    const store = useAppStore.getState();
    if (narrow && store.sidebarOpen) store.toggleSidebar();
  }, [narrow]);

  const navigate = useCallback(
    (next: Page) => {
      useAppStore.getState().navigate(next);
      setPage(next);
      closeSidebarOnNarrow();
    },
    [closeSidebarOnNarrow],
  );

  const title = PAGE_TITLES[page];
  const overlayOpen = narrow && sidebarOpen;

  // Escape closes the sliding sidebar like a click on the backdrop.
  useEffect(() => {
    if (!overlayOpen) return;
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !event.defaultPrevented) useAppStore.getState().toggleSidebar();
    };
    document.addEventListener('keydown', closeOnEscape);
    return () => document.removeEventListener('keydown', closeOnEscape);
  }, [overlayOpen]);

  return (
    <div className={`frame${narrow ? ' frame--narrow' : ''}${overlayOpen ? ' frame--sidebar-open' : ''}`}>
      <Sidebar activeTab={activeTab} hidden={narrow && !sidebarOpen} onNavigate={navigate} />
      {overlayOpen && (
        <div className="frame__backdrop" onClick={() => useAppStore.getState().toggleSidebar()} aria-hidden="true" />
      )}
      <main className="frame__main">
        {(title || narrow) && (
          <header className="frame__header">
            {narrow && (
              <button
                type="button"
                className="frame__menu"
                onClick={() => useAppStore.getState().toggleSidebar()}
                aria-label="打开侧边栏"
                aria-expanded={sidebarOpen}
              >
                <Menu size={18} />
              </button>
            )}
            {title && <h1 className="frame__title">{title}</h1>}
          </header>
        )}
        <EndpointsNotice />
        <HistoryNotice />
        <div className={`frame__page frame__page--${page}`} data-page={page}>
          {renderPage(page)}
        </div>
      </main>
    </div>
  );
}
