// The pages of the signed-in screen: the one place that puts the features
// together, so that features never import each other.
import { ChatView } from '../chat/ChatView';
import { ExpertsCenter } from '../experts/ExpertsCenter';
import type { Page } from '../frame/pages';
import { SettingsScreen } from '../settings/SettingsScreen';
import { SkillsLibrary } from '../skills/SkillsLibrary';

export function renderPage(page: Page) {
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
