// An answer as it reads on screen, for the clipboard: no Markdown marks, and
// tables as tab-separated rows, which paste into a spreadsheet as cells.

const TABLE_RULE = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;

function inline(text: string): string {
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/(^|[^*])\*([^*\n]+)\*(?!\*)/g, '$1$2')
    .replace(/`([^`]+)`/g, '$1');
}

function tableCells(line: string): string[] {
  const trimmed = line.trim().replace(/^\|/, '').replace(/\|$/, '');
  return trimmed.split('|').map((cell) => inline(cell.trim()));
}

export function answerAsShownText(markdown: string): string {
  const out: string[] = [];
  let inCode = false;
  for (const line of markdown.split('\n')) {
    if (/^\s*```/.test(line)) {
      inCode = !inCode;
      continue;
    }
    if (inCode) {
      out.push(line);
      continue;
    }
    if (TABLE_RULE.test(line) && line.includes('-')) continue;
    if (/^\s*\|.*\|\s*$/.test(line)) {
      out.push(tableCells(line).join('\t'));
      continue;
    }
    if (/^\s*-{3,}\s*$/.test(line)) continue;
    const text = line
      .replace(/^\s*#{1,6}\s+/, '')
      .replace(/^\s*>\s?/, '')
      .replace(/^(\s*)[-*·•]\s+/, '$1• ');
    out.push(inline(text));
  }
  return out.join('\n').trim();
}
