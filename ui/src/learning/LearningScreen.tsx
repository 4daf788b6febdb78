import {
  getActiveRules,
  getLearningStats,
  getNegativeCases,
  type ActiveRule,
  type LearningStats,
  type NegativeCase,
} from '../lib/commands';
import { CasesPanel } from './CasesPanel';
import { MemoriesPanel } from './MemoriesPanel';
import { RulesPanel } from './RulesPanel';
import { StatsPanel } from './StatsPanel';
import './Learning.css';
import { useCommand } from '../lib/useCommand';

interface Overview {
  stats: LearningStats;
  rules: ActiveRule[];
  cases: NegativeCase[];
}

async function readOverview(): Promise<Overview> {
  const [stats, rules, cases] = await Promise.all([getLearningStats(), getActiveRules(), getNegativeCases()]);
  return { stats, rules, cases };
}

/** The 学习 screen: what the assistant has learned from its owner, and the owner's memories. */
export function LearningScreen() {
  const { data: overview, error: failure, reload } = useCommand(readOverview);
  const error = failure?.message ?? '';
  const refresh = () => void reload();

  return (
    <div className="learning-screen" data-testid="learning-screen">
      {error && (
        <p className="learning-error" role="alert">
          {error}
        </p>
      )}
      {overview ? (
        <>
          <StatsPanel stats={overview.stats} cases={overview.cases} />
          <RulesPanel rules={overview.rules} onChanged={refresh} />
          <CasesPanel cases={overview.cases} onResolved={refresh} />
        </>
      ) : (
        !error && <p className="learning-empty">正在读取学习数据…</p>
      )}
      <MemoriesPanel onChanged={refresh} />
    </div>
  );
}
