import { memo, useCallback, useDeferredValue, useMemo, useState, type CSSProperties } from 'react';
import { ChevronDown, Search } from 'lucide-react';
import { CatalogueChip, CatalogueHeader, CatalogueSearch } from '../components/Catalogue';
import {
  GENERAL_OFFICE_SKILL_COUNT,
  PROFESSIONAL_SKILL_COUNT,
  SKILL_MODULES,
  type LibrarySkill,
  type SkillModule,
} from '../data/catalog';
import { useAppStore } from '../store';
import {
  INITIALLY_EXPANDED,
  SKILL_LEVELS,
  TOPIC_CHIPS,
  countShownSkills,
  filterSkillModules,
  highlightedTopic,
  searchForTopic,
  skillBadge,
  type SkillLevel,
} from './filter';
import { MODULE_PICTOGRAMS } from './pictograms';
import './SkillsLibrary.css';

/**
 * Identifies one card by its place in the whole catalogue, so it stays the same
 * while filters come and go; an id listed twice in a module gives two cards.
 * Filtering keeps the catalogue's skill objects, which is what the lookup uses.
 */
type CardKey = string;
const CARD_KEYS = new Map<LibrarySkill, CardKey>(
  SKILL_MODULES.flatMap((module) => module.skills.map((skill, index) => [skill, `${module.code}:${index}`] as const)),
);
const cardKey = (skill: LibrarySkill): CardKey => CARD_KEYS.get(skill)!;

interface SkillCardProps {
  skill: LibrarySkill;
  cardId: CardKey;
  chosen: boolean;
  onChoose: (skill: LibrarySkill, cardId: CardKey) => void;
}

const SkillCard = memo(function SkillCard({ skill, cardId, chosen, onChoose }: SkillCardProps) {
  return (
    <button
      type="button"
      className={`skill-card${chosen ? ' skill-card--chosen' : ''}`}
      onClick={() => onChoose(skill, cardId)}
      data-skill-id={skill.id}
    >
      <span className="skill-card__head">
        <span className="skill-card__title">{skill.name}</span>
        <span className="skill-card__badge">{skillBadge(skill.mod)}</span>
      </span>
      <span className="skill-card__desc">{skill.desc}</span>
      <span className="skill-card__use">→ 在对话中使用此技能</span>
    </button>
  );
});

interface ModuleGroupProps {
  module: SkillModule;
  expanded: boolean;
  chosenCard: CardKey | null;
  onToggle: (code: string) => void;
  onChoose: (skill: LibrarySkill, cardId: CardKey) => void;
}

const ModuleGroup = memo(function ModuleGroup({ module, expanded, chosenCard, onToggle, onChoose }: ModuleGroupProps) {
  const Pictogram = MODULE_PICTOGRAMS[module.icon];
  return (
    <section
      className={`skill-group${expanded ? ' skill-group--expanded' : ''}`}
      style={{ '--module-color': module.color } as CSSProperties}
      data-module={module.code}
    >
      <button
        type="button"
        className="skill-group__header"
        aria-expanded={expanded}
        onClick={() => onToggle(module.code)}
      >
        <span className="skill-group__pictogram" aria-hidden="true">
          <Pictogram size={18} strokeWidth={2.2} />
        </span>
        <span className="skill-group__text">
          <span className="skill-group__name-row">
            <span className="skill-group__name">{module.name}</span>
            <span className="skill-group__code">{module.code}</span>
          </span>
          <span className="skill-group__meta">
            {module.fullName} · {module.levelName} · {module.skillCount}个Skill
          </span>
        </span>
        <ChevronDown size={18} className="skill-group__chevron" aria-hidden="true" />
      </button>
      {expanded && (
        <div className="skill-group__cards">
          {module.skills.map((skill) => {
            const key = cardKey(skill);
            return <SkillCard key={key} skill={skill} cardId={key} chosen={chosenCard === key} onChoose={onChoose} />;
          })}
        </div>
      )}
    </section>
  );
});

/** The skills library: browse the professional skills and pick one for the next question. */
export function SkillsLibrary() {
  const [search, setSearch] = useState('');
  const [level, setLevel] = useState<SkillLevel>('all');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set(INITIALLY_EXPANDED));
  const [chosenCard, setChosenCard] = useState<CardKey | null>(null);

  const deferredSearch = useDeferredValue(search);
  const modules = useMemo(() => filterSkillModules(SKILL_MODULES, level, deferredSearch), [level, deferredSearch]);
  const shown = useMemo(() => countShownSkills(modules), [modules]);
  const activeTopic = highlightedTopic(search);

  const toggleGroup = useCallback((code: string) => {
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(code)) next.delete(code);
      else next.add(code);
      return next;
    });
  }, []);

  const chooseSkill = useCallback((skill: LibrarySkill, cardId: CardKey) => {
    setChosenCard(cardId);
    const store = useAppStore.getState();
    store.setSelectedSkill(skill.id, skill.name);
    store.navigate('chat');
  }, []);

  const chooseTopic = (topic: string) => {
    setSearch(searchForTopic(topic));
    setLevel('all');
  };

  const clearFilters = () => {
    setSearch('');
    setLevel('all');
  };

  return (
    <div className="catalogue skills-library">
      <CatalogueHeader
        title="技能库"
        subtitle={`共 ${PROFESSIONAL_SKILL_COUNT} 个专业Skill + ${GENERAL_OFFICE_SKILL_COUNT} 通用办公`}
      >
        <div className="skills-library__controls">
          <CatalogueSearch clearable placeholder="搜索技能名称或描述..." value={search} onChange={setSearch} />
          <select
            className="skills-level"
            aria-label="层级"
            value={level}
            onChange={(event) => setLevel(event.target.value as SkillLevel)}
          >
            {SKILL_LEVELS.map(({ id, label }) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
        </div>
      </CatalogueHeader>

      <div className="catalogue-chips" role="group" aria-label="主题">
        {TOPIC_CHIPS.map((topic) => (
          <CatalogueChip key={topic} active={activeTopic === topic} onClick={() => chooseTopic(topic)}>
            {topic}
          </CatalogueChip>
        ))}
      </div>

      {modules.length > 0 ? (
        <div className="skills-library__groups">
          {modules.map((module) => (
            <ModuleGroup
              key={module.code}
              module={module}
              expanded={expanded.has(module.code)}
              chosenCard={chosenCard !== null && chosenCard.startsWith(`${module.code}:`) ? chosenCard : null}
              onToggle={toggleGroup}
              onChoose={chooseSkill}
            />
          ))}
        </div>
      ) : (
        <div className="skills-empty">
          <div className="skills-empty__icon" aria-hidden="true">
            <Search size={28} />
          </div>
          <p className="skills-empty__title">没有找到匹配的技能</p>
          <button type="button" className="skills-empty__clear" onClick={clearFilters}>
            清除筛选条件
          </button>
        </div>
      )}

      <footer className="skills-library__footer">
        <span>
          显示 {shown} / {PROFESSIONAL_SKILL_COUNT} 个专业Skill
        </span>
        <span className="skills-library__footer-extra">+ {GENERAL_OFFICE_SKILL_COUNT} 通用办公Skill（自动加载）</span>
      </footer>
    </div>
  );
}
