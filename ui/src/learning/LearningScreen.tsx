import { useCallback, useEffect, useState } from 'react';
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
import { errorText } from '../lib/errors';

interface Overview {
  stats: LearningStats;
  rules: ActiveRule[];
  cases: NegativeCase[];
}

/** The 学习 screen: what the assistant has learned from its owner, and the owner's memories. */
export function LearningScreen() {
  const [overview, setOverview] = useState<Overview | null>(null);
  const [error, setError] = useState('');

  const refresh = useCallback(async () => {
    try {
      const [stats, rules, cases] = await Promise.all([getLearningStats(), getActiveRules(), getNegativeCases()]);
      setOverview({ stats, rules, cases });
      setError('');
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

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
          <RulesPanel rules={overview.rules} onChanged={() => void refresh()} />
          <CasesPanel cases={overview.cases} onResolved={() => void refresh()} />
        </>
      ) : (
        !error && <p className="learning-empty">正在读取学习数据…</p>
      )}
      <MemoriesPanel onChanged={() => void refresh()} />
    </div>
  );
}
