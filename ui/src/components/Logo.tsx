import { ChefHat } from 'lucide-react';

/** The product mark: a chef's hat on the brand yellow. */
export function Logo({ size = 32 }: { size?: number }) {
  return (
    <span className="kp-logo" style={{ width: size, height: size, borderRadius: size * 0.3 }} aria-hidden="true">
      <ChefHat size={Math.round(size * 0.6)} strokeWidth={2.2} />
    </span>
  );
}
