import { useState } from 'react';
import { LogOut } from 'lucide-react';
import { avatarLetter } from '../utils/avatarLetter';
import { useAppStore, type SettingsTab } from '../store';
import { AboutTab } from './AboutTab';
import { DataTab } from './DataTab';
import { DisplayTab } from './DisplayTab';
import { ModelsTab, type EndpointFocus } from './ModelsTab';
import { StoreProfileCard } from './StoreProfileCard';
import { GroupsTab } from './GroupsTab';
import './Settings.css';

const TABS: { id: SettingsTab; emoji: string; label: string }[] = [
  { id: 'store', emoji: '🏪', label: '我的门店' },
  { id: 'models', emoji: '🤖', label: '模型配置' },
  { id: 'groups', emoji: '👥', label: '群通知' },
  { id: 'data', emoji: '💾', label: '数据' },
  { id: 'about', emoji: 'ℹ️', label: '关于' },
  { id: 'display', emoji: '🔤', label: '显示与快捷键' },
];

/** Account, the store profile, models, the work groups, data and the about card. */
export function SettingsScreen() {
  const userName = useAppStore((state) => state.userName);
  const userEmail = useAppStore((state) => state.userEmail);
  const logout = useAppStore((state) => state.logout);
  // Another page may ask for a tab (the chat header's 门店 line opens 我的门店),
  // and on 模型配置 for the endpoint to fix ("去设置"), shown until another tab is chosen.
  const [intent] = useState(() => useAppStore.getState().takeIntent('settings'));
  const [tab, setTab] = useState<SettingsTab>(intent?.tab ?? 'models');
  const [focus, setFocus] = useState<EndpointFocus | null>(() =>
    intent?.endpointId ? { endpointId: intent.endpointId, pickModel: intent.pickModel ?? false } : null,
  );

  return (
    <div className="settings">
      <header className="settings__header">
        <h2 className="settings__title">系统设置</h2>
        <p className="settings__subtitle">管理你的账户、模型配置和第三方集成</p>
      </header>

      <section className="st-card account">
        <span className="user-avatar user-avatar--large" aria-hidden="true">
          {avatarLetter(userName)}
        </span>
        <div className="account__text">
          <div className="account__name">
            {userName || '用户'}
            <span className="st-badge st-badge--dark">内测版</span>
          </div>
          <div className="account__email">{userEmail}</div>
        </div>
        <button type="button" className="st-button st-button--danger" onClick={logout}>
          <LogOut size={15} aria-hidden="true" />
          退出登录
        </button>
      </section>

      <div className="st-tabs" role="tablist" aria-label="设置">
        {TABS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={tab === entry.id}
            className={`st-tabs__tab${tab === entry.id ? ' st-tabs__tab--active' : ''}`}
            onClick={() => {
              setTab(entry.id);
              setFocus(null);
            }}
          >
            <span aria-hidden="true">{entry.emoji}</span>
            {entry.label}
          </button>
        ))}
      </div>

      <div className="settings__content" role="tabpanel">
        {tab === 'store' && <StoreProfileCard />}
        {tab === 'models' && <ModelsTab focus={focus} />}
        {tab === 'groups' && <GroupsTab />}
        {tab === 'data' && <DataTab />}
        {tab === 'about' && <AboutTab />}
        {tab === 'display' && <DisplayTab />}
      </div>
    </div>
  );
}
