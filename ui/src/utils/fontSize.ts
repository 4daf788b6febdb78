// The reading size an owner picks (settings → 显示): the conversation and the
// input box drawn larger (the style sheet reads the root's data-font-size),
// kept in the browser storage of this page.
import { readText } from '../store/persistence';

export const FONT_SIZE_KEY = 'koripan_font_size';

/** Shows the page at the size chosen earlier (at start). */
export function applyStoredFontSize() {
  const size = readText(FONT_SIZE_KEY);
  if (size) document.documentElement.dataset.fontSize = size;
}
