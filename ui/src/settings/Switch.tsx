interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
}

/** An on/off switch announced as one to assistive technology. */
export function Switch({ checked, onChange, label }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={`st-switch${checked ? ' st-switch--on' : ''}`}
      onClick={() => onChange(!checked)}
    >
      <span className="st-switch__thumb" />
    </button>
  );
}
