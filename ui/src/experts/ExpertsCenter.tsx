import { memo, useCallback, useDeferredValue, useMemo, useState, type CSSProperties } from 'react';
import { MessageCircle } from 'lucide-react';
import { CatalogueChip, CatalogueHeader, CatalogueSearch } from '../components/Catalogue';
import { EXPERTS, type ExpertProfile } from '../data/catalog';
import { useAppStore } from '../store';
import { EXPERT_CATEGORIES, countExpertsByCategory, filterExperts, type ExpertCategoryFilter } from './filter';
import './ExpertsCenter.css';

const CATEGORY_COUNTS = countExpertsByCategory(EXPERTS);

interface ExpertCardProps {
  expert: ExpertProfile;
  onChoose: (expert: ExpertProfile) => void;
}

const ExpertCard = memo(function ExpertCard({ expert, onChoose }: ExpertCardProps) {
  return (
    <button
      type="button"
      className="expert-card"
      style={{ '--expert-color': expert.color } as CSSProperties}
      onClick={() => onChoose(expert)}
      data-testid={`expert-${expert.id}`}
    >
      <span className="expert-card__top">
        <span className="expert-card__avatar" aria-hidden="true">
          {expert.avatar}
        </span>
        <span className="expert-card__heading">
          <span className="expert-card__name-row">
            <span className="expert-card__name">{expert.name}</span>
            <span className="expert-card__badge">{expert.layer}专家</span>
          </span>
          <span className="expert-card__role">{expert.role}</span>
        </span>
      </span>
      <span className="expert-card__description">{expert.description}</span>
      <span className="expert-card__labels">
        {expert.skills.map((label) => (
          <span key={label} className="expert-card__label">
            {label}
          </span>
        ))}
      </span>
      <span className="expert-card__action">
        <MessageCircle size={15} aria-hidden="true" />
        开始对话
      </span>
    </button>
  );
});

/** The experts centre: twenty personas, each starting a conversation with its greeting. */
export function ExpertsCenter() {
  const [category, setCategory] = useState<ExpertCategoryFilter>('all');
  const [search, setSearch] = useState('');
  const deferredSearch = useDeferredValue(search);
  const experts = useMemo(() => filterExperts(EXPERTS, category, deferredSearch), [category, deferredSearch]);

  // "开始对话" starts a new conversation with the expert, whose greeting opens
  // it; the open conversation and a skill chosen for it stay as they were.
  const chooseExpert = useCallback((expert: ExpertProfile) => {
    const store = useAppStore.getState();
    const { id, name, avatar, color } = expert;
    store.createConversation(name, { id, name, avatar, color });
    store.setSelectedSkill(null);
    store.navigate({ page: 'chat', greeting: expert.greeting });
  }, []);

  return (
    <div className="catalogue experts-center">
      <CatalogueHeader title="专家中心" subtitle="按行业分类浏览专家，召唤他们为你服务">
        <CatalogueSearch type="search" placeholder="搜索专家标签或描述..." value={search} onChange={setSearch} />
      </CatalogueHeader>

      <nav className="catalogue-chips" aria-label="专家分类">
        {EXPERT_CATEGORIES.map(({ id, label }) => {
          const count = CATEGORY_COUNTS[id];
          return (
            <CatalogueChip key={id} active={category === id} onClick={() => setCategory(id)}>
              {label}
              {count > 0 && <span className="category-button__count">({count})</span>}
            </CatalogueChip>
          );
        })}
      </nav>

      {experts.length > 0 ? (
        <div className="experts-center__grid">
          {experts.map((expert) => (
            <ExpertCard key={expert.id} expert={expert} onChoose={chooseExpert} />
          ))}
        </div>
      ) : (
        <div className="experts-empty">
          <div className="experts-empty__icon" aria-hidden="true">
            🔍
          </div>
          <p className="experts-empty__title">没有匹配的专家</p>
          <p className="experts-empty__hint">试试其他关键词，或切换分类查看</p>
        </div>
      )}
    </div>
  );
}
