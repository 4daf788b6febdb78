import { useEffect, useState } from 'react';
import { invoke } from './lib/ipc';
import { ChatView } from './chat/ChatView';
import { useAppStore } from './store';

interface AppStateReply {
  is_authenticated: boolean;
  current_user: { id: string; email: string; name: string } | null;
}

// Start gate: asks the back end whether a user is logged in.
export default function App() {
  const [state, setState] = useState<AppStateReply | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<AppStateReply>('get_app_state')
      .then((reply) => {
        console.log(`[App] 启动检查完成: ${reply.is_authenticated ? '已登录' : '未登录'}`);
        if (reply.is_authenticated && reply.current_user) {
          void useAppStore.getState().setBackendAuth(reply.current_user.name || 'user', reply.current_user.id);
        }
        setState(reply);
      })
      .catch((reason) => setError(String(reason)));
  }, []);

  if (error) return <div className="boot-loading">{error}</div>;
  if (!state) return <div className="boot-loading">正在加载...</div>;
  if (state.is_authenticated) {
    return (
      <div style={{ height: '100vh' }}>
        <ChatView />
      </div>
    );
  }
  return (
    <div className="boot-loading" data-testid="start-check">
      {state.is_authenticated ? `已登录：${state.current_user?.email ?? ''}` : '未登录'}
    </div>
  );
}
