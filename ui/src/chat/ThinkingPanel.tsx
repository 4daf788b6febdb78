import { lazy, Suspense, useState } from 'react';
import { BookOpen, Brain, Calculator, ChevronDown, Lightbulb, Search } from 'lucide-react';
import type { ThinkingStep } from '../store';
import { Logo } from '../components/Logo';
import { stepChart } from '../components/menuChart';

// Only answers that analysed a menu draw it: loaded on first use.
const MenuMatrixChart = lazy(() =>
  import('../components/MenuMatrixChart').then((module) => ({ default: module.MenuMatrixChart })),
);

/** Pictogram of a step type, for steps that bring no icon of their own. */
export function StepPictogram({ type }: { type: string }) {
  const size = 14;
  switch (type) {
    case 'skill_match':
    case 'tool_call':
      return <BookOpen size={size} aria-label="book" />;
    case 'thinking':
    case 'thinking_start':
    case 'ai_synthesis':
      return <Brain size={size} aria-label="brain" />;
    case 'calculation':
      return <Calculator size={size} aria-label="calculator" />;
    case 'search':
      return <Search size={size} aria-label="search" />;
    default:
      return <Lightbulb size={size} aria-label="light bulb" />;
  }
}

/** The step's text, and the chart of a menu analysis the step carries. */
function StepText({ step }: { step: ThinkingStep }) {
  const chart = stepChart(step.data);
  return (
    <span className="thinking-step-text">
      <span className="thinking-step-title">{step.title}</span>
      {step.content && <span className="thinking-step-content">{step.content}</span>}
      {chart && (
        <span className="thinking-step-chart">
          <Suspense fallback={null}>
            <MenuMatrixChart analysis={chart.analysis} matrix={chart.matrix} />
          </Suspense>
        </span>
      )}
    </span>
  );
}

/** The steps as they arrive, while the answer is being worked on. */
export function LiveThinkingPanel({ steps }: { steps: ThinkingStep[] }) {
  return (
    <div className="thinking-live" data-testid="thinking-live" aria-live="polite">
      <div className="thinking-live-header">
        <Logo size={22} />
        <span className="thinking-live-title">🧠 Koripan 膳策 正在分析中...</span>
        <span className="thinking-live-badge">实时处理中</span>
      </div>
      <ol className="thinking-steps">
        {steps.map((step, index) => (
          <li key={index} className="thinking-step thinking-step-live">
            <span className="thinking-step-icon">{step.icon || '✓'}</span>
            <StepText step={step} />
            <span className="thinking-step-dot" aria-hidden="true">
              ●
            </span>
          </li>
        ))}
      </ol>
      <div className="thinking-next">
        <span className="pulse-dots" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        正在执行下一步操作...
      </div>
    </div>
  );
}

/** The finished steps, folded under one toggle. */
export function CollapsedThinkingPanel({ steps }: { steps: ThinkingStep[] }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div className={`thinking-done${expanded ? ' is-expanded' : ''}`} data-testid="thinking-done">
      <button
        type="button"
        className="thinking-toggle"
        onClick={() => setExpanded((value) => !value)}
        aria-expanded={expanded}
      >
        <span aria-hidden="true">🧠</span>
        <span className="thinking-toggle-label">思考过程（{steps.length} 步）</span>
        <span className="thinking-toggle-action">{expanded ? '收起' : '展开'}</span>
        <ChevronDown size={14} className="thinking-toggle-caret" aria-hidden="true" />
      </button>
      {expanded && (
        <ol className="thinking-steps">
          {steps.map((step, index) => (
            <li key={index} className="thinking-step">
              <span className="thinking-step-icon">{step.icon || <StepPictogram type={step.stepType} />}</span>
              <StepText step={step} />
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}

/**
 * The model's own reasoning: open while it arrives, folded once the answer
 * starts; the owner may open or fold it at any time.
 */
export function ReasoningPanel({ text, live }: { text: string; live: boolean }) {
  const [choice, setChoice] = useState<boolean | null>(null);
  const expanded = choice ?? live;
  return (
    <div className={`reasoning${expanded ? ' is-expanded' : ''}`} data-testid="reasoning">
      <button type="button" className="thinking-toggle" onClick={() => setChoice(!expanded)} aria-expanded={expanded}>
        <span aria-hidden="true">💭</span>
        <span className="thinking-toggle-label">深度思考{live ? '中...' : ''}</span>
        <span className="thinking-toggle-action">{expanded ? '收起' : '展开'}</span>
        <ChevronDown size={14} className="thinking-toggle-caret" aria-hidden="true" />
      </button>
      {expanded && <div className="reasoning-text">{text}</div>}
    </div>
  );
}
