import type { InputHTMLAttributes } from 'react';

type TextFieldProps = { label: string; onChange: (value: string) => void } & Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'onChange' | 'className'
>;

/** A labelled text box of the settings screen. */
export function TextField({ label, onChange, ...input }: TextFieldProps) {
  return (
    <label className="st-field">
      <span className="st-field__label">{label}</span>
      <input className="text-box" {...input} onChange={(event) => onChange(event.target.value)} />
    </label>
  );
}
