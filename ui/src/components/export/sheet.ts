// The sheet an export is laid out on for a picture or for paper: the title,
// the date, the questions and the answers rendered as the page renders them,
// and a footer with the product name.
import { renderMarkdown } from '../../utils/markdown';
import { exportDateText, PRODUCT_NAME, type ExportDocument } from './exportDocument';
import './export.css';

export function element(tag: string, className: string, text?: string): HTMLElement {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** The sheet of an export, as the picture and the printed page show it. */
export function buildSheet(exported: ExportDocument): HTMLElement {
  const date = exportDateText(exported.date);
  const sheet = element('article', 'export-sheet');
  sheet.append(element('h1', 'export-sheet__title', exported.title), element('div', 'export-sheet__date', date));
  for (const part of exported.parts) {
    if (part.role === 'user') {
      sheet.append(element('div', 'export-sheet__question', part.content));
    } else {
      const answer = element('div', 'export-sheet__answer md');
      // The same renderer as the page: raw HTML escaped, only safe links.
      answer.innerHTML = renderMarkdown(part.content);
      sheet.append(answer);
    }
  }
  sheet.append(element('footer', 'export-sheet__footer', `${PRODUCT_NAME} · ${date}`));
  return sheet;
}
