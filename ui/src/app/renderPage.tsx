// The pages of the signed-in screen: the one place that puts the features
// together, so that features never import each other.
import { Suspense, lazy } from 'react';
import { ChatView } from '../chat/ChatView';
import type { Page } from '../frame/pages';

// The other pages, with the experts and skills catalogues, load when first
// opened: the start of the program only needs the chat.
const ExpertsCenter = lazy(() => import('../experts/ExpertsCenter').then((m) => ({ default: m.ExpertsCenter })));
const SkillsLibrary = lazy(() => import('../skills/SkillsLibrary').then((m) => ({ default: m.SkillsLibrary })));
const SettingsScreen = lazy(() => import('../settings/SettingsScreen').then((m) => ({ default: m.SettingsScreen })));

function PageContent({ page }: { page: Page }) {
  switch (page) {
    case 'chat':
      return <ChatView />;
    case 'experts':
      return <ExpertsCenter />;
    case 'skills':
      return <SkillsLibrary />;
    case 'settings':
      return <SettingsScreen />;
  }
}

export function renderPage(page: Page) {
  return (
    <Suspense fallback={null}>
      <PageContent page={page} />
    </Suspense>
  );
}
