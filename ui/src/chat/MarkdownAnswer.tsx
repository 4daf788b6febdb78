import { memo, useEffect, useMemo, useState, type MouseEvent } from 'react';
import { onDemandModule } from '../utils/onDemandModule';

// The renderer (markdown-it and its rules) is its own script file, fetched as
// soon as this module is evaluated; until it has arrived an answer shows as
// plain text, which is also what a copy of it would give.
const renderer = onDemandModule(() => import('./markdown'));
void renderer.preload();
type Renderer = typeof import('./markdown');

// Segments beyond the first few are added one per task, so a very long answer
// never holds the page in one long task.
const SEGMENTS_AT_ONCE = 2;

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

/** An answer rendered from Markdown, with copy buttons on tables and code blocks. */
export function MarkdownAnswer({ content, className }: Props) {
  const loaded = renderer.useModule();
  const segments = useMemo(() => (loaded ? loaded.splitMarkdown(content) : []), [loaded, content]);
  const [shown, setShown] = useState(SEGMENTS_AT_ONCE);

  useEffect(() => {
    if (shown >= segments.length) return;
    const timer = window.setTimeout(() => setShown((count) => count + 1), 0);
    return () => window.clearTimeout(timer);
  }, [shown, segments.length]);

  if (!content) return null;
  return (
    <div className={className} data-testid="answer" onClick={copyFromButton}>
      {loaded ? (
        <div className="md">
          {segments.slice(0, shown).map((source, index) => (
            <Segment key={index} source={source} render={loaded.renderMarkdown} />
          ))}
        </div>
      ) : (
        <div className="md md-plain">{content}</div>
      )}
    </div>
  );
}
