import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import type { MenuDish } from '../lib/commands';
import { AnswerStream } from './answerStream';
import { CollapsedThinkingPanel, LiveThinkingPanel } from './ThinkingPanel';

const dish = (name: string, share: number, margin: number, quadrant: MenuDish['quadrant']): MenuDish => ({
  name,
  category: '热菜',
  quantity: share * 100,
  revenue: share * 3000,
  avgPrice: 30,
  foodCost: 30 - margin,
  costSource: 'card',
  contributionMargin: margin,
  popularityShare: share,
  highPopularity: quadrant === 'star' || quadrant === 'puzzle',
  highMargin: quadrant === 'star' || quadrant === 'plowhorse',
  quadrant,
  label: '',
});

const analysis = {
  period: null,
  sources: [],
  dishes: [dish('宫保鸡丁', 0.5, 26, 'star'), dish('水煮鱼', 0.2, 58, 'plowhorse'), dish('米饭', 0.3, 1, 'puzzle')],
  thresholds: { popularityShare: 0.2333, contributionMargin: 24.9 },
  totals: { quantity: 100, revenue: 3000 },
  unmatchedCosts: [],
  skipped: [],
};
const matrix = { star: { quadrant: '明星(高利高销)', action: '重点推广', color: '#22c55e' } };

// The step as the back end sends it after running analyze_menu, taken in by the stream.
function stepsFrom(data: unknown) {
  const stream = new AnswerStream();
  stream.accept({
    event_type: 'calculation',
    step: { step_type: 'calculation', title: '菜单工程矩阵', content: '《11月销售.xlsx》 → 3 道菜', icon: '🔢', data },
  });
  return stream.steps;
}

describe('a calculation step with a menu analysis', () => {
  it('draws the matrix chart in the step, live and once folded', async () => {
    const steps = stepsFrom({ menuAnalysis: analysis, matrix });
    const live = render(<LiveThinkingPanel steps={steps} />);
    expect(await screen.findByTestId('menu-chart')).toBeInTheDocument();
    expect(screen.getAllByTestId('menu-chart-dot')).toHaveLength(3);
    expect(screen.getByText('明星(高利高销)')).toBeInTheDocument();
    live.unmount();

    render(<CollapsedThinkingPanel steps={steps} />);
    expect(screen.queryByTestId('menu-chart')).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /思考过程/ }));
    expect(await screen.findByTestId('menu-chart')).toBeInTheDocument();
    expect(screen.getByText('《11月销售.xlsx》 → 3 道菜')).toBeInTheDocument();
  });

  it.each([
    ['no data', undefined],
    ['no dishes', { menuAnalysis: { ...analysis, dishes: [] }, matrix }],
    ['a dish without figures', { menuAnalysis: { ...analysis, dishes: [{ name: '鱼', quadrant: 'dog' }] }, matrix }],
    ['something else', { menuAnalysis: 'x' }],
  ])('shows only the text for %s', async (_label, data) => {
    render(<LiveThinkingPanel steps={stepsFrom(data)} />);
    expect(screen.getByText('菜单工程矩阵')).toBeInTheDocument();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByTestId('menu-chart')).not.toBeInTheDocument();
  });
});
