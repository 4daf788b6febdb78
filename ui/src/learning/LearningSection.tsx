import type { ReactNode } from 'react';
import { Plus } from 'lucide-react';

interface Props {
  /** Id of the heading, which names the section. */
  titleId: string;
  title: ReactNode;
  /** The add button's words; it is off while its editor is open. */
  addLabel: string;
  adding: boolean;
  onAdd: () => void;
  hint: ReactNode;
  children: ReactNode;
}

/** A section of the learning screen: its title with an add button, a line of explanation, then its content. */
export function LearningSection({ titleId, title, addLabel, adding, onAdd, hint, children }: Props) {
  return (
    <section className="learning-section" aria-labelledby={titleId}>
      <div className="learning-section__bar">
        <h2 id={titleId} className="learning-section__title">
          {title}
        </h2>
        <button type="button" className="learning-button learning-button--primary" onClick={onAdd} disabled={adding}>
          <Plus size={14} /> {addLabel}
        </button>
      </div>
      <p className="learning-section__hint">{hint}</p>
      {children}
    </section>
  );
}
