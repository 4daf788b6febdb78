import { fireEvent, render, screen, within } from '@testing-library/react';
import { useAppStore } from '../store';
import { ExpertsCenter } from './ExpertsCenter';

const cardNames = () =>
  screen.queryAllByTestId(/^expert-/).map((card) => card.querySelector('.expert-card__name')!.textContent);

beforeEach(() => {
  useAppStore.setState({ activeTab: 'experts', intent: null });
});

describe('ExpertsCenter', { timeout: 30_000 }, () => {
  it('shows the header, counted category buttons and all twenty cards', () => {
    render(<ExpertsCenter />);
    expect(screen.getByRole('heading', { name: '专家中心' })).toBeInTheDocument();
    expect(screen.getByText('按行业分类浏览专家，召唤他们为你服务')).toBeInTheDocument();
    const categories = within(screen.getByRole('navigation', { name: '专家分类' }));
    expect(categories.getAllByRole('button').map((b) => b.textContent)).toEqual([
      '全部(20)',
      '日常运营(10)',
      '进阶能力(5)',
      '战略决策(4)',
      '生态集成(1)',
    ]);
    expect(cardNames()).toHaveLength(20);
    const hr = screen.getByTestId('expert-m6-hr');
    expect(within(hr).getByText('日常运营专家')).toBeInTheDocument();
    expect(within(hr).getByText('开始对话')).toBeInTheDocument();
  });

  it('filters by category and search together, and shows the empty state', () => {
    render(<ExpertsCenter />);
    const search = screen.getByPlaceholderText('搜索专家标签或描述...');
    fireEvent.change(search, { target: { value: 'KSF' } });
    expect(cardNames()).toEqual(['人资教练']);

    fireEvent.click(screen.getByRole('button', { name: '生态集成(1)' }));
    expect(cardNames()).toEqual([]);
    expect(screen.getByText('没有匹配的专家')).toBeInTheDocument();
    expect(screen.getByText('试试其他关键词，或切换分类查看')).toBeInTheDocument();

    fireEvent.change(search, { target: { value: '' } });
    expect(cardNames()).toEqual(['系统集成师']);
  });

  it('starts a new conversation with the expert, leaving the open one and its skill chip behind', () => {
    const store = useAppStore.getState();
    const earlier = store.createConversation('昨天的问题');
    store.addMessageToActive({ id: 'q', role: 'user', content: '成本怎么算', timestamp: new Date() });
    store.setSelectedSkill('L2-menu-engineering');
    render(<ExpertsCenter />);
    fireEvent.click(screen.getByTestId('expert-m11-location'));
    const state = useAppStore.getState();
    expect(state.intent).toEqual({
      page: 'chat',
      greeting:
        '你好！我是选址顾问。餐饮业铁律：位置定生死。你已经有了候选铺位，还是刚开始找？告诉我城市和品类，我用数据和经验帮你把关。',
    });
    expect(state.activeTab).toBe('chat');
    expect(state.activeConversationId).not.toBe(earlier);
    expect(state.getActiveConversation()).toMatchObject({ title: '选址顾问', expert: { id: 'm11-location' } });
    expect(state.messages).toEqual([]);
    expect(state.selectedSkill).toBeNull();
    expect(state.conversations.find((conversation) => conversation.id === earlier)?.messages).toHaveLength(1);
  });
});
