import { memo, useEffect, useMemo, useState, type MouseEvent, type ReactNode } from 'react';
import { onDemandModule } from '../utils/onDemandModule';
import './markdown.css';

// The renderer (markdown-it and its rules) is its own script file, fetched as
// soon as this module is evaluated; until it has arrived an answer shows as
// plain text, which is also what a copy of it would give.
const renderer = onDemandModule(() => import('../utils/markdown'));
void renderer.preload();
type Renderer = typeof import('../utils/markdown');

// Segments beyond the first few are added one per task, so a very long answer
// never holds the page in one long task.
const SEGMENTS_AT_ONCE = 2;

// Past this length an answer is shown as plain text, in pieces added one per
// task: Markdown of this size is a runaway answer, not a document to lay out.
export const PLAIN_TEXT_CHARS = 300_000;
const PLAIN_PIECE_CHARS = 16_000;
// Plain pieces cost little to add (no Markdown; those out of sight are not laid out).
const PLAIN_PIECES_PER_STEP = 4;

/** `text` cut into pieces of about PLAIN_PIECE_CHARS, at a line feed where one is near. */
export function plainPieces(text: string): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < text.length;) {
    let end = Math.min(start + PLAIN_PIECE_CHARS, text.length);
    if (end < text.length) {
      const lineEnd = text.lastIndexOf('\n', end);
      if (lineEnd > start + PLAIN_PIECE_CHARS / 2) end = lineEnd + 1;
      else if (/[\uDC00-\uDFFF]/.test(text[end])) end -= 1;
    }
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

// Each piece is its own block: appending one lays out that piece alone, where
// pieces sharing one paragraph would have the whole text broken into lines again.
const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div className="md-plain-piece">{text}</div>;
});

const Segment = memo(function Segment({ source, render }: { source: string; render: Renderer['renderMarkdown'] }) {
  const html = useMemo(() => render(source), [render, source]);
  return <div className="md-segment" dangerouslySetInnerHTML={{ __html: html }} />;
});

/** Plain text of a rendered table: one line per row, cells separated by tabs (pastes into a spreadsheet). */
export function tableText(table: HTMLTableElement): string {
  return Array.from(table.rows)
    .map((row) => Array.from(row.cells, (cell) => (cell.textContent ?? '').trim()).join('\t'))
    .join('\n');
}

function copyFromButton(event: MouseEvent<HTMLDivElement>) {
  const button = (event.target as HTMLElement).closest<HTMLButtonElement>('button.md-copy');
  if (!button) return;
  const block = button.parentElement;
  const table = block?.querySelector('table');
  const code = block?.querySelector('pre');
  const text = button.dataset.copy === 'table' && table ? tableText(table) : (code?.textContent ?? '');
  const label = button.textContent;
  void navigator.clipboard
    ?.writeText(text)
    .then(() => {
      button.textContent = '✅ 已复制';
      window.setTimeout(() => (button.textContent = label), 1500);
    })
    .catch(() => undefined);
}

interface Props {
  content: string;
  className?: string;
}

/**
 * The first pieces at once, then one more per task. The count lives here, so
 * each step renders this list alone, never the answer around it.
 */
function Progressively({
  pieces,
  perStep = 1,
  children,
}: {
  pieces: string[];
  perStep?: number;
  children(piece: string, index: number): ReactNode;
}) {
  const [shown, setShown] = useState(SEGMENTS_AT_ONCE);
  useEffect(() => {
    if (shown >= pieces.length) return;
    const timer = window.setTimeout(() => setShown((count) => count + perStep), 0);
    return () => window.clearTimeout(timer);
  }, [shown, pieces.length, perStep]);
  return <>{pieces.slice(0, shown).map(children)}</>;
}

/** An answer rendered from Markdown, with copy buttons on tables and code blocks. */
export function MarkdownAnswer({ content, className }: Props) {
  const loaded = renderer.useModule();
  const plain = content.length > PLAIN_TEXT_CHARS;
  const segments = useMemo(
    () => (plain ? plainPieces(content) : loaded ? loaded.splitMarkdown(content) : []),
    [plain, loaded, content],
  );

  if (!content) return null;
  if (plain) {
    return (
      <div className={className} data-testid="answer">
        <div className="md-plain-note">这个回答很长，按纯文本显示。</div>
        <div className="md md-plain">
          <Progressively pieces={segments} perStep={PLAIN_PIECES_PER_STEP}>
            {(text, index) => <PlainPiece key={index} text={text} />}
          </Progressively>
        </div>
      </div>
    );
  }
  return (
    <div className={className} data-testid="answer" onClick={copyFromButton}>
      {loaded ? (
        <div className="md">
          <Progressively pieces={segments}>
            {(source, index) => <Segment key={index} source={source} render={loaded.renderMarkdown} />}
          </Progressively>
        </div>
      ) : (
        <div className="md md-plain">{content}</div>
      )}
    </div>
  );
}
