import { useState, type FormEvent, type ReactNode } from 'react';
import { errorText } from '../lib/errors';

interface Props {
  className: string;
  label: string;
  /** Saving may fail: its text is shown and the form stays open for another try. */
  onSave: () => Promise<void>;
  canSave: boolean;
  onCancel: () => void;
  /** The fields. */
  children: ReactNode;
}

/** The form of a text being written or changed on the learning screen, with 保存 and 取消. */
export function EditorForm({ className, label, onSave, canSave, onCancel, children }: Props) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setSaving(true);
    setError('');
    try {
      await onSave();
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  };

  return (
    <form className={className} onSubmit={submit} aria-label={label}>
      {children}
      {error && (
        <p className="learning-error" role="alert">
          {error}
        </p>
      )}
      <div className="learning-editor__row">
        <button type="submit" className="learning-button learning-button--primary" disabled={saving || !canSave}>
          保存
        </button>
        <button type="button" className="learning-button" onClick={onCancel} disabled={saving}>
          取消
        </button>
      </div>
    </form>
  );
}
