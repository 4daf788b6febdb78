import { useState } from 'react';
import { useAppStore } from '../store';
import {
  COMMON_PLATFORMS,
  PROFILE_NUMBER_FIELDS,
  profileForm,
  profileFromForm,
  type ProfileForm,
} from '../utils/storeProfile';
import { CardHeader } from './CardHeader';
import { TextField } from './TextField';

const TEXT_LIMIT = 500;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** 我的门店: what every answer should know about the restaurant without asking again. */
export function StoreProfileCard() {
  const stored = useAppStore((s) => s.storeProfile);
  const saveStoreProfile = useAppStore((s) => s.saveStoreProfile);
  const [form, setForm] = useState<ProfileForm>(() => profileForm(stored));
  const [otherPlatform, setOtherPlatform] = useState('');
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);

  const set = (key: keyof ProfileForm) => (value: string) => setForm((current) => ({ ...current, [key]: value }));
  const togglePlatform = (platform: string) =>
    setForm((current) => ({
      ...current,
      platforms: current.platforms.includes(platform)
        ? current.platforms.filter((entry) => entry !== platform)
        : [...current.platforms, platform],
    }));

  const save = async () => {
    const typed = otherPlatform.trim();
    const read = profileFromForm(typed ? { ...form, platforms: [...form.platforms, typed] } : form);
    if ('error' in read) {
      setOutcome({ ok: false, text: read.error });
      return;
    }
    setBusy(true);
    setOutcome(null);
    try {
      await saveStoreProfile(read.profile);
      setForm(profileForm(read.profile));
      setOtherPlatform('');
      setOutcome({ ok: true, text: '已保存：之后的提问会带上这些信息，不用再重复说明' });
    } catch (error) {
      setOutcome({ ok: false, text: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const extraPlatforms = form.platforms.filter((platform) => !COMMON_PLATFORMS.includes(platform));

  return (
    <section className="st-card" aria-label="我的门店" data-testid="store-profile-card">
      <CardHeader
        emoji="🏪"
        brand
        title="我的门店"
        subtitle="填一次，之后每个问题都会带上，膳策不再反复问菜系、城市、客单价"
      />
      <div className="store-profile-grid">
        <TextField
          label="店名"
          value={form.name}
          maxLength={TEXT_LIMIT}
          onChange={set('name')}
          placeholder="例如：老王川菜馆"
        />
        <TextField
          label="菜系/品类"
          value={form.cuisine}
          maxLength={TEXT_LIMIT}
          onChange={set('cuisine')}
          placeholder="例如：川菜"
        />
        <TextField
          label="城市"
          value={form.city}
          maxLength={TEXT_LIMIT}
          onChange={set('city')}
          placeholder="例如：成都"
        />
        <TextField
          label="区域/商圈"
          value={form.district}
          maxLength={TEXT_LIMIT}
          onChange={set('district')}
          placeholder="例如：春熙路"
        />
        {PROFILE_NUMBER_FIELDS.map((field) => (
          <TextField
            key={field.key}
            label={field.label}
            inputMode={field.integer ? 'numeric' : 'decimal'}
            value={form[field.key]}
            onChange={set(field.key)}
          />
        ))}
      </div>
      <fieldset className="store-profile-platforms">
        <legend className="st-field__label">经营平台</legend>
        {COMMON_PLATFORMS.map((platform) => (
          <label key={platform} className="store-profile-platform">
            <input
              type="checkbox"
              checked={form.platforms.includes(platform)}
              onChange={() => togglePlatform(platform)}
            />
            {platform}
          </label>
        ))}
        {extraPlatforms.map((platform) => (
          <label key={platform} className="store-profile-platform">
            <input type="checkbox" checked onChange={() => togglePlatform(platform)} />
            {platform}
          </label>
        ))}
        <input
          className="text-box store-profile-other"
          aria-label="其他平台"
          placeholder="其他平台"
          maxLength={TEXT_LIMIT}
          value={otherPlatform}
          onChange={(event) => setOtherPlatform(event.target.value)}
        />
      </fieldset>
      <label className="st-field">
        <span className="st-field__label">补充说明</span>
        <textarea
          className="text-box store-profile-notes"
          aria-label="补充说明"
          maxLength={TEXT_LIMIT}
          rows={3}
          value={form.notes}
          placeholder="例如：午市为主，外卖占三成"
          onChange={(event) => set('notes')(event.target.value)}
        />
      </label>
      <div className="store-profile-actions">
        <button type="button" className="st-button st-button--primary" disabled={busy} onClick={() => void save()}>
          {busy ? '正在保存…' : '保存门店信息'}
        </button>
      </div>
      {outcome && (
        <p
          className={outcome.ok ? 'st-card__note st-card__note--on' : 'st-card__warning'}
          role="status"
          data-testid="store-profile-result"
        >
          {outcome.ok ? '✅ ' : '⚠️ '}
          {outcome.text}
        </p>
      )}
    </section>
  );
}
