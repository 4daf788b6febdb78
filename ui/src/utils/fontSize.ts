// The reading size an owner picks (settings → 显示): the conversation and the
// input box drawn larger, kept in the browser storage of this page.
import { readText, writeText } from '../store/persistence';

export type FontSize = 'standard' | 'large' | 'larger';

export const FONT_SIZES: { id: FontSize; label: string }[] = [
  { id: 'standard', label: '标准' },
  { id: 'large', label: '大' },
  { id: 'larger', label: '特大' },
];

const STORAGE_KEY = 'koripan_font_size';

const isFontSize = (value: unknown): value is FontSize => FONT_SIZES.some((size) => size.id === value);

export function storedFontSize(): FontSize {
  const stored = readText(STORAGE_KEY);
  return isFontSize(stored) ? stored : 'standard';
}

/** Shows the page at `size` (the style sheet reads the root's data-font-size). */
export function applyFontSize(size: FontSize) {
  document.documentElement.dataset.fontSize = size;
}

export function saveFontSize(size: FontSize) {
  writeText(STORAGE_KEY, size);
  applyFontSize(size);
}
