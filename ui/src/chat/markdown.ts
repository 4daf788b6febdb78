// Renders an answer's Markdown to HTML. The text is escaped before any markup
// is added, so nothing an answer contains can become an element of the page:
// every tag in the output is one of the fixed tags written below, and none of
// them carries an attribute built from the answer.

const CODE_TOKEN = '\u0000CODE';
const codeToken = (index: number) => `${CODE_TOKEN}${index}\u0000`;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Block elements bring their own spacing; the line feeds around them would
// otherwise add empty lines.
// eslint-disable-next-line no-control-regex -- NUL marks code-block placeholders
const BLOCK_END = /(<\/h[123]>|<\/blockquote>|<\/div>|<hr class="md-hr">|\u0000CODE\d+\u0000)\n+/g;
// eslint-disable-next-line no-control-regex -- NUL marks code-block placeholders
const BLOCK_START = /\n+(?=<h[123]>|<blockquote|<div class="md-(?:ol|li)"|<hr class="md-hr">|\u0000CODE\d+\u0000)/g;

export function renderMarkdown(content: string): string {
  if (!content) return '';

  const codeBlocks: string[] = [];
  let html = content.replace(/```(\w*)\n?([\s\S]*?)```/g, (_match, _language: string, body: string) => {
    codeBlocks.push(escapeHtml(body.trim()));
    return codeToken(codeBlocks.length - 1);
  });

  html = escapeHtml(html);

  html = html
    .replace(/^### (.*)$/gm, '<h3>$1</h3>')
    .replace(/^## (.*)$/gm, '<h2>$1</h2>')
    .replace(/^# (.*)$/gm, '<h1>$1</h1>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*\n]+)\*/g, '<em>$1</em>')
    .replace(/^&gt; (.*)$/gm, '<blockquote class="md-quote"><strong>$1</strong></blockquote>')
    .replace(/^(\d+)\.[ \t]+(.+)$/gm, '<div class="md-ol"><span class="md-num">$1</span><span class="md-text">$2</span></div>')
    .replace(/^[·•-][ \t]+(.+)$/gm, '<div class="md-li"><span class="md-dot">●</span><span class="md-text">$1</span></div>')
    .replace(/`([^`\n]+)`/g, '<code class="md-code-inline">$1</code>')
    .replace(/^-{3,}$/gm, '<hr class="md-hr">');

  html = html
    .replace(BLOCK_END, '$1')
    .replace(BLOCK_START, '')
    .replace(/\n{2,}/g, '<div class="md-gap"></div>')
    .replace(/\n/g, '<br>');

  // eslint-disable-next-line no-control-regex -- NUL marks code-block placeholders
  html = html.replace(/\u0000CODE(\d+)\u0000/g, (_token, index: string) =>
    `<pre class="md-code"><code>${codeBlocks[Number(index)]}</code></pre>`,
  );
  return `<div class="md">${html}</div>`;
}
