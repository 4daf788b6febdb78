import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

const inner = (markdown: string) => renderMarkdown(markdown).replace(/^<div class="md">|<\/div>$/g, '');

describe('renderMarkdown', () => {
  it('renders nothing for empty content', () => {
    expect(renderMarkdown('')).toBe('');
  });

  it.each([
    ['heading levels', '# 一\n## 二\n### 三', '<h1>一</h1><h2>二</h2><h3>三</h3>'],
    ['bold then italic', '**重点** 和 *次要*', '<strong>重点</strong> 和 <em>次要</em>'],
    ['shortest bold match', '**a** b **c**', '<strong>a</strong> b <strong>c</strong>'],
    ['italic stays within a line', '*a\nb*', '*a<br>b*'],
    ['quote is bold', '> 先确认客单价', '<blockquote class="md-quote"><strong>先确认客单价</strong></blockquote>'],
    ['numbered row', '1. 选址\n2. 装修', '<div class="md-ol"><span class="md-num">1</span><span class="md-text">选址</span></div><div class="md-ol"><span class="md-num">2</span><span class="md-text">装修</span></div>'],
    ['bullet markers', '- 甲\n· 乙\n• 丙', ['甲', '乙', '丙'].map((t) => `<div class="md-li"><span class="md-dot">●</span><span class="md-text">${t}</span></div>`).join('')],
    ['inline code', '用 `ROI` 算', '用 <code class="md-code-inline">ROI</code> 算'],
    ['horizontal rule', '上\n---\n下', '上<hr class="md-hr">下'],
    ['paragraphs and line breaks', '甲\n乙\n\n\n丙', '甲<br>乙<div class="md-gap"></div>丙'],
    ['fenced code is kept verbatim and escaped', '看：\n```js\n  if (a < b && c) { **x** }\n```\n完', '看：<pre class="md-code"><code>if (a &lt; b &amp;&amp; c) { **x** }</code></pre>完'],
    ['fence with a language word and no closing line feed', '```sql\nSELECT 1```', '<pre class="md-code"><code>SELECT 1</code></pre>'],
  ])('%s', (_label, markdown, html) => {
    expect(inner(markdown)).toBe(html);
  });

  it.each([
    ['<script>alert(1)</script>'],
    ['<img src=x onerror="alert(1)">'],
    ['**<b onclick=x>**'],
    ['```\n</pre><script>x</script>\n```'],
    ['> <iframe src="javascript:alert(1)">'],
  ])('shows markup from an answer as text: %s', (markdown) => {
    const host = document.createElement('div');
    host.innerHTML = renderMarkdown(markdown);
    expect(host.querySelectorAll('script, img, iframe, b, [onclick], [onerror]')).toHaveLength(0);
    expect(host.textContent).toContain(markdown.replace(/```\n?/g, '').replace(/^> /, '').replace(/\*\*/g, '').trim());
  });
});
