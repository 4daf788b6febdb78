// The pages of the signed-in screen: the one place that puts the features
// together, so that features never import each other. The browsing pages carry
// the catalogues; they load when first opened.
import { Suspense, lazy } from 'react';
import { ChatView } from '../chat/ChatView';
import type { Page } from '../frame/pages';
import { SettingsScreen } from '../settings/SettingsScreen';

const ExpertsCenter = lazy(() => import('../experts/ExpertsCenter').then((module) => ({ default: module.ExpertsCenter })));
const SkillsLibrary = lazy(() => import('../skills/SkillsLibrary').then((module) => ({ default: module.SkillsLibrary })));
const LearningScreen = lazy(() =>
  import('../learning/LearningScreen').then((module) => ({ default: module.LearningScreen })),
);
const ToolsPage = lazy(() => import('../tools/ToolsPage').then((module) => ({ default: module.ToolsPage })));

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
