import { Component, Suspense, lazy, useEffect, useState, type ErrorInfo, type ReactNode } from 'react';
import { renderPage } from './renderPage';
import { Frame } from '../frame/Frame';
import { getAppState } from '../lib/commands';
import { useBackendConnection } from '../lib/connection';
import { useAppStore } from '../store';

// A start normally restores the session and opens the chat: the login screen
// and the page for a browser without its token load only when shown.
const LoginScreen = lazy(() => import('../login/LoginScreen').then((m) => ({ default: m.LoginScreen })));
const ServeAddressPage = lazy(() => import('../boot/ServeAddressPage').then((m) => ({ default: m.ServeAddressPage })));

interface CrashState {
  error: Error | null;
  componentStack: string;
}

/** Shows what broke instead of a blank window when building the screens fails. */
export class CrashBoundary extends Component<{ children: ReactNode }, CrashState> {
  state: CrashState = { error: null, componentStack: '' };

  static getDerivedStateFromError(error: unknown): Partial<CrashState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('🔥 KORI Pan Crash:', error);
    this.setState({ componentStack: info.componentStack ?? '' });
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash" role="alert">
        <div className="crash__panel">
          <h1 className="crash__title">⚠️ KORI Pan 渲染崩溃</h1>
          <p className="crash__message">{error.message || error.name}</p>
          {error.stack && <pre>{error.stack}</pre>}
          {componentStack && (
            <>
              <p className="crash__label">Component Stack:</p>
              <pre>{componentStack.replace(/^\n/, '')}</pre>
            </>
          )}
          <button type="button" className="crash__reload" onClick={() => window.location.reload()}>
            重新加载
          </button>
        </div>
      </div>
    );
  }
}

/** Asks the back end once whether someone is signed in, then shows the login screen or the frame. */
function StartGate() {
  const [checking, setChecking] = useState(true);
  const isAuthenticated = useAppStore((state) => state.isAuthenticated);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const reply = await getAppState();
        if (reply?.is_authenticated && reply.current_user) {
          const { id, email, name } = reply.current_user;
          await useAppStore.getState().setBackendAuth(name || 'user', id);
          // The account card shows whom the restored session belongs to.
          if (typeof email === 'string') useAppStore.setState({ userEmail: email });
        }
      } catch (error) {
        console.error('[App] 后端认证检查失败:', error);
      }
      if (cancelled) return;
      console.log(`[App] 启动检查完成: ${useAppStore.getState().isAuthenticated ? '已登录' : '未登录'}`);
      setChecking(false);
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  if (checking) return <StartCheck />;
  return isAuthenticated ? (
    <Frame renderPage={renderPage} />
  ) : (
    <Suspense fallback={<StartCheck />}>
      <LoginScreen />
    </Suspense>
  );
}

function StartCheck() {
  return (
    <div className="start-check" role="status">
      <span className="start-check__spinner" aria-hidden="true" />
      正在加载...
    </div>
  );
}

/**
 * A reload or a close sends the changes not yet saved (an answer's last chunk
 * may still wait behind a save on its way); when one may not outlive the page,
 * the browser asks the owner to stay a moment.
 */
function useSaveBeforeLeaving() {
  useEffect(() => {
    const beforeUnload = (event: BeforeUnloadEvent) => {
      if (!useAppStore.getState().saveBeforeLeaving()) return;
      event.preventDefault();
      event.returnValue = '';
    };
    const pageHide = () => void useAppStore.getState().saveBeforeLeaving();
    window.addEventListener('beforeunload', beforeUnload);
    window.addEventListener('pagehide', pageHide);
    return () => {
      window.removeEventListener('beforeunload', beforeUnload);
      window.removeEventListener('pagehide', pageHide);
    };
  }, []);
}

export default function App() {
  const connection = useBackendConnection();
  useSaveBeforeLeaving();
  return (
    <CrashBoundary>
      {connection === 'unauthorized' ? (
        <Suspense fallback={<StartCheck />}>
          <ServeAddressPage />
        </Suspense>
      ) : (
        <StartGate />
      )}
    </CrashBoundary>
  );
}
