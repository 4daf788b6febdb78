// The store profile as a short line ("老王川菜馆 · 川菜 · 成都"), and the form
// values it is edited as: every field a text box, numbers checked here so the
// owner is told which one is wrong before anything is sent.
import type { StoreProfile } from '../lib/commands';

export type ProfileTextKey = 'name' | 'cuisine' | 'city' | 'district' | 'notes';
export type ProfileNumberKey = 'seats' | 'areaSqm' | 'avgCheck' | 'monthlyRevenue' | 'staffCount' | 'openedYear';

export const PROFILE_NUMBER_FIELDS: { key: ProfileNumberKey; label: string; integer: boolean }[] = [
  { key: 'seats', label: '座位数', integer: true },
  { key: 'areaSqm', label: '面积（平方米）', integer: false },
  { key: 'avgCheck', label: '客单价（元）', integer: false },
  { key: 'monthlyRevenue', label: '月营业额（元）', integer: false },
  { key: 'staffCount', label: '员工人数', integer: true },
  { key: 'openedYear', label: '开业年份', integer: true },
];

/** The platforms offered as one-click choices; others can be typed. */
export const COMMON_PLATFORMS = ['美团', '饿了么', '抖音', '大众点评', '小红书', '微信小程序'];

export type ProfileForm = Record<ProfileTextKey | ProfileNumberKey, string> & { platforms: string[] };

export function profileForm(profile: StoreProfile | null | undefined): ProfileForm {
  const text = (value: string | number | undefined) => (value === undefined ? '' : String(value));
  return {
    name: text(profile?.name),
    cuisine: text(profile?.cuisine),
    city: text(profile?.city),
    district: text(profile?.district),
    notes: text(profile?.notes),
    seats: text(profile?.seats),
    areaSqm: text(profile?.areaSqm),
    avgCheck: text(profile?.avgCheck),
    monthlyRevenue: text(profile?.monthlyRevenue),
    staffCount: text(profile?.staffCount),
    openedYear: text(profile?.openedYear),
    platforms: profile?.platforms ?? [],
  };
}

/** The profile a form stands for, or the Chinese line saying which number is wrong. */
export function profileFromForm(form: ProfileForm): { profile: StoreProfile } | { error: string } {
  const profile: StoreProfile = {};
  for (const key of ['name', 'cuisine', 'city', 'district', 'notes'] as const) {
    const value = form[key].trim();
    if (value) profile[key] = value;
  }
  for (const field of PROFILE_NUMBER_FIELDS) {
    // Full-width digits and thousands separators as typed with a Chinese input method.
    const raw = form[field.key]
      .trim()
      .replace(/[０-９．]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0))
      .replace(/[,，]/g, '');
    if (!raw) continue;
    const value = Number(raw);
    if (!Number.isFinite(value) || value < 0 || (field.integer && !Number.isInteger(value))) {
      return { error: `「${field.label}」请填写${field.integer ? '整数' : '数字'}` };
    }
    profile[field.key] = value;
  }
  const platforms = form.platforms.map((platform) => platform.trim()).filter(Boolean);
  if (platforms.length > 0) profile.platforms = [...new Set(platforms)];
  return { profile };
}

/** "老王川菜馆 · 川菜 · 成都"; empty for no profile. */
export function profileLine(profile: StoreProfile | null | undefined): string {
  if (!profile) return '';
  return [profile.name, profile.cuisine, profile.city].filter(Boolean).join(' · ') || '已填写';
}
