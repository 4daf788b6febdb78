// The pages of the signed-in screen: the one place that puts the features
// together, so that features never import each other. Every page but the chat,
// with the catalogues, loads when first opened: the start only needs the chat.
import { Suspense, lazy } from 'react';
import { ChatView } from '../chat/ChatView';
import type { Page } from '../frame/pages';

const ExpertsCenter = lazy(() => import('../experts/ExpertsCenter').then((m) => ({ default: m.ExpertsCenter })));
const SkillsLibrary = lazy(() => import('../skills/SkillsLibrary').then((m) => ({ default: m.SkillsLibrary })));
const SettingsScreen = lazy(() => import('../settings/SettingsScreen').then((m) => ({ default: m.SettingsScreen })));
const LearningScreen = lazy(() => import('../learning/LearningScreen').then((m) => ({ default: m.LearningScreen })));
const ToolsPage = lazy(() => import('../tools/ToolsPage').then((m) => ({ default: m.ToolsPage })));

function PageContent({ page }: { page: Page }) {
  switch (page) {
    case 'chat':
      return <ChatView />;
    case 'experts':
      return <ExpertsCenter />;
    case 'skills':
      return <SkillsLibrary />;
    case 'tools':
      return <ToolsPage />;
    case 'learning':
      return <LearningScreen />;
    case 'settings':
      return <SettingsScreen />;
  }
}

export function renderPage(page: Page) {
  return (
    <Suspense fallback={<p className="frame__loading">加载中…</p>}>
      <PageContent page={page} />
    </Suspense>
  );
}
