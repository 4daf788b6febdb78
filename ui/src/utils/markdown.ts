// Renders an answer's Markdown (CommonMark with GFM tables, strikethrough and
// task lists) to HTML with markdown-it. This module is loaded on its own, after
// the page has started, so the parser does not weigh on the first paint.
//
// Safety: raw HTML in an answer is escaped (html: false), links and images only
// accept http(s) and mailto addresses, images are shown as links (an answer
// never makes the page fetch anything), and every attribute written below is a
// fixed text or comes out of markdown-it's attribute escaping.
//
// Speed: long answers are cut into segments at blank lines outside code fences
// (see splitMarkdown), so no single render call, and no single task of the
// page, grows with the answer's length.
import MarkdownIt, { type Token } from 'markdown-it';

const SAFE_LINK = /^(https?:\/\/|mailto:)/i;

export function isSafeLink(url: string): boolean {
  // markdown-it hands the normalised address: entities decoded, percent-encoded.
  return SAFE_LINK.test(url.trim());
}

const md = new MarkdownIt('default', { html: false, linkify: false, typographer: false, breaks: true });
md.validateLink = isSafeLink;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// A run of letters without a space (a pasted hash, a 200,000-character word)
// gets break opportunities, so the browser never has to search a line-break
// point inside it; copying the text is unaffected by <wbr>.
const LONG_RUN = /\S{40}(?=\S)/g;
const BREAK_MARK = '\u0000';
export function textWithBreaks(text: string): string {
  if (text.length <= 40) return escapeHtml(text);
  return escapeHtml(text.replace(LONG_RUN, (run) => run + BREAK_MARK)).replaceAll(BREAK_MARK, '<wbr>');
}

const rules = md.renderer.rules;
rules.text = (tokens, index) => textWithBreaks(tokens[index].content);

// Links open in the system browser: the window hands links that open a new
// window to the default handler.
rules.link_open = (tokens, index, options, _env, self) => {
  tokens[index].attrSet('target', '_blank');
  tokens[index].attrSet('rel', 'noopener noreferrer');
  return self.renderToken(tokens, index, options);
};

rules.image = (tokens, index) => {
  const token = tokens[index];
  const source = String(token.attrGet('src') ?? '');
  const label = escapeHtml(token.content || '图片');
  return `<a class="md-image" href="${escapeHtml(source)}" target="_blank" rel="noopener noreferrer">🖼 ${label}</a>`;
};

const copyButton = (kind: 'code' | 'table', label: string) =>
  `<button type="button" class="md-copy" data-copy="${kind}" title="${label}" aria-label="${label}">${label}</button>`;

rules.fence = (tokens, index) => {
  const token = tokens[index];
  const language = token.info.trim().split(/\s+/)[0] ?? '';
  const languageLabel = language ? `<span class="md-code-lang">${escapeHtml(language)}</span>` : '';
  return `<div class="md-code-block">${languageLabel}${copyButton('code', '复制代码')}<pre class="md-code"><code>${escapeHtml(token.content.replace(/\n$/, ''))}</code></pre></div>\n`;
};
rules.code_block = rules.fence;

rules.table_open = () =>
  `<div class="md-table">${copyButton('table', '复制表格')}<div class="md-table-scroll"><table>\n`;
rules.table_close = () => '</table></div></div>\n';

// Ordered rows show their number in a small square drawn by the style sheet.
rules.list_item_open = (tokens, index, options, _env, self) => {
  const token = tokens[index];
  if (token.info) token.attrSet('data-n', token.info);
  return self.renderToken(tokens, index, options);
};

// Task lists: "- [ ] 待办" and "- [x] 已完成" become rows with a box.
const TASK_MARK = /^\[([ xX])\][ \u00a0]/;
md.core.ruler.after('inline', 'task_lists', (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    if (
      tokens[i].type !== 'inline' ||
      tokens[i - 1].type !== 'paragraph_open' ||
      tokens[i - 2].type !== 'list_item_open'
    )
      continue;
    const first = tokens[i].children?.[0];
    const match = first?.type === 'text' ? TASK_MARK.exec(first.content) : null;
    if (!first || !match) continue;
    const done = match[1] !== ' ';
    first.content = `${done ? '☑' : '☐'} ${first.content.slice(match[0].length)}`;
    tokens[i - 2].attrJoin('class', done ? 'md-task md-task-done' : 'md-task');
  }
});

// Lists and quotes nest at most this deep: an answer with a thousand levels
// (a model that loops) would otherwise take seconds to lay out, and past the
// parser's own limit the rest of the answer would be dropped.
export const MAX_NESTING = 8;
const MAX_INDENT = MAX_NESTING * 2;
const CONTAINER_MARK = /^[ \t]{0,3}(?:>|[-+*](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$))[ \t]?/;
const CODE_FENCE = /^[ \t]*(`{3,}|~{3,})/;

function indentWidth(text: string): number {
  let width = 0;
  for (const character of text) width += character === '\t' ? 4 - (width % 4) : 1;
  return width;
}

/**
 * The text with list and quote nesting cut at MAX_NESTING: markers beyond it
 * on one line are dropped (their text stays), and indentation beyond it is
 * reduced, so deeper items become siblings at the deepest level. Code blocks
 * are left as they are.
 */
export function capNesting(source: string): string {
  if (!/(?:[>\-+*]|\d[.)])[ \t]*(?:[>\-+*]|\d[.)])|(?:^|\n)[ \t]{17}/.test(source)) return source;
  let fence: string | null = null;
  return source
    .split('\n')
    .map((line) => {
      const marker = CODE_FENCE.exec(line);
      if (marker && (fence === null || marker[1][0] === fence[0])) {
        fence = fence === null ? marker[1] : null;
        return line;
      }
      if (fence !== null) return line;
      const indent = /^[ \t]*/.exec(line)![0];
      let rest = line.slice(indent.length);
      let kept = indentWidth(indent) > MAX_INDENT ? ' '.repeat(MAX_INDENT) : indent;
      let depth = 0;
      for (let mark = CONTAINER_MARK.exec(rest); mark; mark = CONTAINER_MARK.exec(rest)) {
        depth += 1;
        if (depth <= MAX_NESTING) kept += mark[0];
        rest = rest.slice(mark[0].length);
      }
      return kept + rest;
    })
    .join('\n');
}

/** The tokens the page renders a Markdown text from (what other formats, such as Word, are built from). */
export function parseMarkdown(source: string): Token[] {
  return md.parse(capNesting(source), {});
}

/** HTML of one Markdown text; empty text renders as nothing. */
export function renderMarkdown(source: string): string {
  if (!source) return '';
  return md.render(capNesting(source));
}

const SEGMENT_CHARS = 16_000;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

function pushPiece(piece: string, into: string[]) {
  if (piece.trim() === '') return;
  // A piece without blank lines that is still too long (one huge paragraph or
  // word) is cut at line feeds, else at code-point boundaries.
  for (let start = 0; start < piece.length;) {
    let end = Math.min(start + SEGMENT_CHARS, piece.length);
    if (end < piece.length) {
      const lineEnd = piece.lastIndexOf('\n', end - 1);
      if (lineEnd > start) end = lineEnd + 1;
      else if (/[\uDC00-\uDFFF]/.test(piece[end])) end -= 1;
    }
    into.push(piece.slice(start, end));
    start = end;
  }
}

/**
 * Cuts a Markdown text into pieces of about 16,000 characters, at blank lines
 * outside code fences, so each can be rendered on its own. Short texts come
 * back whole; a very long code block is cut and each part fenced again.
 */
export function splitMarkdown(source: string): string[] {
  if (source.length <= SEGMENT_CHARS) return source.trim() ? [source] : [];
  const segments: string[] = [];
  let current = '';
  let fenceOpening: string | null = null;
  let previousBlank = false;
  for (let lineStart = 0; lineStart < source.length;) {
    const lineFeed = source.indexOf('\n', lineStart);
    const lineEnd = lineFeed === -1 ? source.length : lineFeed + 1;
    const line = source.slice(lineStart, lineEnd);
    lineStart = lineEnd;
    // Outside code, a run of blank lines means what one blank line means.
    const blank = line.trim() === '';
    if (blank && previousBlank && fenceOpening === null) continue;
    previousBlank = blank;
    const marker = FENCE.exec(line);
    if (marker && fenceOpening === null) fenceOpening = line.endsWith('\n') ? line : `${line}\n`;
    else if (marker && fenceOpening !== null && marker[1][0] === fenceOpening.trim()[0]) fenceOpening = null;
    current += line;
    if (current.length < SEGMENT_CHARS) continue;
    if (fenceOpening === null && blank) {
      segments.push(current);
      current = '';
    } else if (fenceOpening !== null && current.length >= 2 * SEGMENT_CHARS) {
      const fenceMark = fenceOpening.trim().match(/^(`{3,}|~{3,})/)![1];
      segments.push(`${current}${current.endsWith('\n') ? '' : '\n'}${fenceMark}\n`);
      current = fenceOpening;
    } else if (fenceOpening === null && current.length >= 2 * SEGMENT_CHARS) {
      pushPiece(current, segments);
      current = '';
    }
  }
  pushPiece(current, segments);
  return segments.filter((segment) => segment.trim() !== '');
}
