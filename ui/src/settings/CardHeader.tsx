import type { ReactNode } from 'react';

interface CardHeaderProps {
  emoji: ReactNode;
  /** The emoji on the brand colour, for the card that matters most on its tab. */
  brand?: boolean;
  title: string;
  subtitle: ReactNode;
  /** A control at the end of the row (a switch). */
  children?: ReactNode;
}

/** The first row of a settings card: emoji, title, one line of explanation. */
export function CardHeader({ emoji, brand = false, title, subtitle, children }: CardHeaderProps) {
  return (
    <div className="st-card__row">
      <span className={`st-card__emoji${brand ? ' st-card__emoji--brand' : ''}`} aria-hidden="true">
        {emoji}
      </span>
      <div className="st-card__heading">
        <h3 className="st-card__title">{title}</h3>
        <p className="st-card__subtitle">{subtitle}</p>
      </div>
      {children}
    </div>
  );
}
