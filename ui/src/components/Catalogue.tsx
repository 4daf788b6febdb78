import type { ReactNode } from 'react';
import { Search, X } from 'lucide-react';
import './catalogue.css';

/** The title row of a catalogue page; `children` are its search and filters. */
export function CatalogueHeader({
  title,
  subtitle,
  children,
}: {
  title: string;
  subtitle: ReactNode;
  children: ReactNode;
}) {
  return (
    <header className="catalogue__header">
      <div>
        <h1 className="catalogue__title">{title}</h1>
        <p className="catalogue__subtitle">{subtitle}</p>
      </div>
      {children}
    </header>
  );
}

interface CatalogueSearchProps {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  /** Shows a "清除搜索" button while there is text. */
  clearable?: boolean;
  type?: 'search' | 'text';
}

/** The search field of a catalogue page. */
export function CatalogueSearch({
  value,
  onChange,
  placeholder,
  clearable = false,
  type = 'text',
}: CatalogueSearchProps) {
  return (
    <label className={`catalogue-search${clearable ? ' catalogue-search--clearable' : ''}`}>
      <Search size={16} className="catalogue-search__icon" aria-hidden="true" />
      <input
        type={type}
        className="text-box"
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {clearable && value !== '' && (
        <button type="button" className="catalogue-search__clear" aria-label="清除搜索" onClick={() => onChange('')}>
          <X size={14} />
        </button>
      )}
    </label>
  );
}

/** A filter chip of a catalogue page (a category, a topic). */
export function CatalogueChip({
  active,
  onClick,
  children,
}: {
  active: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`catalogue-chip${active ? ' catalogue-chip--active' : ''}`}
      aria-pressed={active}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
