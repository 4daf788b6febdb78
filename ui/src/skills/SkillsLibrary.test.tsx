import { fireEvent, render, screen, within } from '@testing-library/react';
import { useAppStore } from '../store';
import { SkillsLibrary } from './SkillsLibrary';

const expandedGroups = () =>
  [...document.querySelectorAll('.skill-group')]
    .filter((group) => group.querySelector('[aria-expanded="true"]'))
    .map((group) => group.getAttribute('data-module'));
const groups = () => [...document.querySelectorAll('.skill-group')].map((group) => group.getAttribute('data-module'));
// Role queries over the whole page are slow with 40 cards open; look inside the chip row.
const chip = (name: string) => within(screen.getByRole('group', { name: '主题' })).getByRole('button', { name });
const levelSelect = () => screen.getByLabelText('层级');
const footer = () => screen.getByText(/^显示 \d+ \/ 260 个专业Skill$/).textContent;

beforeEach(() => {
  useAppStore.setState({ activeTab: 'skills', selectedSkill: null });
});

// Generous time: rendering the open groups in jsdom is slow on a busy machine.
describe('SkillsLibrary', { timeout: 30_000 }, () => {
  it('opens with the counts, M1 and M3 expanded and every skill counted', () => {
    render(<SkillsLibrary />);
    expect(screen.getByText('共 260 个专业Skill + 41 通用办公')).toBeInTheDocument();
    expect(groups()).toHaveLength(21);
    expect(expandedGroups()).toEqual(['M1', 'M3']);
    expect(document.querySelectorAll('.skill-card')).toHaveLength(7 + 34);
    expect(footer()).toBe('显示 260 / 260 个专业Skill');
    expect(screen.getByText('+ 41 通用办公Skill（自动加载）')).toBeInTheDocument();
    expect(screen.getByText('M3 运营总监 · L1 日常运营 · 34个Skill')).toBeInTheDocument();
  });

  it('toggles a group from its header', () => {
    render(<SkillsLibrary />);
    const header = within(document.querySelector('[data-module="L0"]') as HTMLElement).getByRole('button', {
      expanded: false,
    });
    fireEvent.click(header);
    expect(expandedGroups()).toEqual(['L0', 'M1', 'M3']);
    const toolkit = document.querySelector('[data-skill-id="ai-catering-toolkit"]') as HTMLElement;
    expect(within(toolkit).getByText('工具')).toBeInTheDocument();
    expect(within(toolkit).getByText('成本、定价、选址等常用计算与清单工具的合集')).toBeInTheDocument();
    fireEvent.click(header);
    expect(expandedGroups()).toEqual(['M1', 'M3']);
  });

  it('puts a chip into the search, resets the level and highlights the chip', () => {
    render(<SkillsLibrary />);
    const level = levelSelect();
    fireEvent.change(level, { target: { value: 'L2' } });
    expect(groups()).toEqual(['M11', 'M12', 'M13', 'M14', 'M15']);

    fireEvent.click(chip('HR'));
    const search = screen.getByPlaceholderText('搜索技能名称或描述...') as HTMLInputElement;
    expect(search.value).toBe('HR');
    expect(level).toHaveValue('all');
    expect(chip('HR')).toHaveAttribute('aria-pressed', 'true');
    expect(chip('全部')).toHaveAttribute('aria-pressed', 'false');
    expect(groups()).toEqual(['M6']);
    expect(footer()).toBe('显示 1 / 260 个专业Skill');

    fireEvent.click(screen.getByLabelText('清除搜索'));
    expect(search.value).toBe('');
    expect(screen.queryByLabelText('清除搜索')).toBeNull();
    expect(chip('全部')).toHaveAttribute('aria-pressed', 'true');
  });

  it('shows the empty state and clears every filter from it', () => {
    render(<SkillsLibrary />);
    fireEvent.change(levelSelect(), { target: { value: 'L4' } });
    fireEvent.change(screen.getByPlaceholderText('搜索技能名称或描述...'), { target: { value: 'franchise' } });
    expect(groups()).toEqual([]);
    expect(screen.getByText('没有找到匹配的技能')).toBeInTheDocument();
    expect(footer()).toBe('显示 0 / 260 个专业Skill');

    fireEvent.click(screen.getByRole('button', { name: '清除筛选条件' }));
    expect(groups()).toHaveLength(21);
    expect(levelSelect()).toHaveValue('all');
  });

  it('sets the chosen skill for the next question and returns to the chat', () => {
    render(<SkillsLibrary />);
    fireEvent.change(screen.getByPlaceholderText('搜索技能名称或描述...'), { target: { value: 'menu-engineering' } });
    fireEvent.click(screen.getByRole('button', { name: /^菜单工程/ })); // the M2 group header
    const card = document.querySelector('[data-skill-id="L2-menu-engineering"]') as HTMLElement;
    expect(within(card).getByText('菜单工程分析')).toBeInTheDocument();
    expect(within(card).queryByText(/menu/)).not.toBeInTheDocument();
    expect(within(card).getByText('→ 在对话中使用此技能')).toBeInTheDocument();
    fireEvent.click(card);
    expect(card).toHaveClass('skill-card--chosen');
    expect(useAppStore.getState()).toMatchObject({
      selectedSkill: 'L2-menu-engineering',
      selectedSkillName: '菜单工程分析',
    });
    expect(useAppStore.getState().activeTab).toBe('chat');
  });
});
