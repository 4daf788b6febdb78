// The pages the frame's main area shows and the sidebar's navigation entries.
import type { Page } from '../store';
import { ANNOUNCED_SKILL_COUNT } from '../utils/product';

export type { Page };

export const PAGE_TITLES: Record<Page, string | null> = {
  chat: null,
  experts: '专家中心',
  skills: '技能库',
  tools: '工具',
  learning: '学习',
  settings: '设置',
};

export interface NavEntry {
  page: Page;
  label: string;
  badge: string | null;
  description: string;
}

export const NAV_ENTRIES: NavEntry[] = [
  { page: 'chat', label: 'Pan', badge: null, description: 'AI对话' },
  { page: 'experts', label: '专家', badge: '20', description: '餐饮专家角色' },
  { page: 'skills', label: '技能', badge: String(ANNOUNCED_SKILL_COUNT), description: '全部Skill库' },
  { page: 'tools', label: '工具', badge: null, description: '成本·保本·租金计算' },
  { page: 'learning', label: '学习', badge: null, description: '记忆与红线' },
];

export { BUILD_LINE } from '../utils/product';
