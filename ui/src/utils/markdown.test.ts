import { describe, expect, it } from 'vitest';
import { capNesting, MAX_NESTING, renderMarkdown, splitMarkdown } from './markdown';

const dom = (markdown: string) => {
  const host = document.createElement('div');
  host.innerHTML = renderMarkdown(markdown);
  return host;
};

describe('renderMarkdown: constructs', () => {
  it('renders nothing for empty content', () => {
    expect(renderMarkdown('')).toBe('');
  });

  it.each([
    ['headings', '# 一\n## 二\n### 三', 'h1, h2, h3', ['一', '二', '三']],
    ['bold, italic, strike', '**重点** *次要* ~~作废~~', 'strong, em, s', ['重点', '次要', '作废']],
    ['star and plus bullets', '* 甲\n+ 乙', 'ul > li', ['甲', '乙']],
    ['dash bullets with nested items', '- 甲\n  - 甲一\n  - 甲二\n- 乙', 'ul ul > li', ['甲一', '甲二']],
    ['quote', '> 先确认客单价', 'blockquote', ['先确认客单价']],
    ['inline code', '用 `ROI` 算', 'code', ['ROI']],
    ['rule', '上\n\n---\n\n下', 'hr', ['']],
    [
      'link to the web',
      '[美团](https://www.meituan.com)',
      'a[href="https://www.meituan.com"][target="_blank"][rel~="noopener"]',
      ['美团'],
    ],
    ['mail link', '[写信](mailto:a@b.cn)', 'a[href="mailto:a@b.cn"]', ['写信']],
    ['line feed inside a paragraph', '甲\n乙', 'p > br', ['']],
  ])('%s', (_label, markdown, selector, texts) => {
    const found = Array.from(dom(markdown).querySelectorAll(selector), (node) => node.textContent?.trim());
    expect(found).toEqual(texts);
  });

  it.each([
    ['1. 2. numbering', '1. 选址\n2. 装修', ['1', '2']],
    ['1) numbering', '1) 选址\n2) 装修', ['1', '2']],
    ['numbering that starts later', '3. 丙\n4. 丁', ['3', '4']],
  ])('ordered rows carry their number for the yellow square: %s', (_label, markdown, numbers) => {
    const rows = dom(markdown).querySelectorAll('ol > li');
    expect(Array.from(rows, (row) => row.getAttribute('data-n'))).toEqual(numbers);
  });

  it('renders a GFM table inside a scroll box with a copy button', () => {
    const host = dom('| 食材 | 用量 |\n|---|---:|\n| 鸡腿肉 | 250 克 |\n| 青椒 | 50 克 |');
    const table = host.querySelector('.md-table .md-table-scroll > table')!;
    expect(Array.from(table.querySelectorAll('th'), (cell) => cell.textContent)).toEqual(['食材', '用量']);
    expect(Array.from(table.querySelectorAll('td'), (cell) => cell.textContent)).toEqual([
      '鸡腿肉',
      '250 克',
      '青椒',
      '50 克',
    ]);
    expect(host.querySelector('.md-table > button.md-copy')?.getAttribute('data-copy')).toBe('table');
  });

  it('renders task lists with boxes and no form controls', () => {
    const host = dom('- [ ] 订货\n- [x] 盘点');
    const rows = Array.from(host.querySelectorAll('li'));
    expect(rows.map((row) => row.textContent)).toEqual(['☐ 订货', '☑ 盘点']);
    expect(rows.map((row) => row.className)).toEqual(['md-task', 'md-task md-task-done']);
    expect(host.querySelector('input')).toBeNull();
  });

  it('keeps code blocks verbatim and escaped, with a copy button', () => {
    const host = dom('```js\nif (a < b && c) { **x** }\n```');
    expect(host.querySelector('.md-code-block pre.md-code > code')?.textContent).toBe('if (a < b && c) { **x** }');
    expect(host.querySelector('.md-code-block .md-code-lang')?.textContent).toBe('js');
    expect(host.querySelector('.md-code-block > button.md-copy')?.getAttribute('data-copy')).toBe('code');
  });

  it('gives a long word break opportunities without changing its text', () => {
    const word = 'a'.repeat(200);
    const paragraph = dom(word).querySelector('p')!;
    expect(paragraph.querySelectorAll('wbr').length).toBeGreaterThan(3);
    expect(paragraph.textContent).toBe(word);
  });
});

// Answers written to break out of the renderer. None may produce an element or
// attribute that runs script, loads anything, or navigates the page.
const HOSTILE: [string, string][] = [
  ['script tag', '<script>window.__pwned = 1</script>'],
  ['img onerror', '<img src=x onerror="window.__pwned = 1">'],
  ['svg onload', '<svg onload="window.__pwned = 1"><circle/></svg>'],
  ['iframe', '<iframe src="javascript:window.__pwned = 1"></iframe>'],
  ['inline html in a paragraph', '好的 <b onclick="x()">加粗</b> <a href="javascript:x()">点</a>'],
  ['javascript link', '[点我](javascript:window.__pwned=1)'],
  ['javascript link with case and entities', '[点我](JaVaScRiPt&#58;alert(1))'],
  ['javascript link with spaces and tabs', '[点我](<java\tscript:alert(1)>)'],
  ['data link', '[点我](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)'],
  ['vbscript link', '[点我](vbscript:msgbox(1))'],
  ['file link', '[点我](file:///etc/passwd)'],
  ['relative link', '[点我](/ipc/logout)'],
  ['reference link to javascript', '[点我][x]\n\n[x]: javascript:alert(1)'],
  ['autolink to javascript', '<javascript:alert(1)>'],
  ['image with onerror in the title', '![x](https://a.cn/x.png "\\" onerror=\\"alert(1))'],
  ['image with javascript source', '![x](javascript:alert(1))'],
  ['data image', '![x](data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+)'],
  ['entities that decode to markup', '&lt;script&gt;alert(1)&lt;/script&gt; &#60;img src=x onerror=alert(1)&#62;'],
  ['attribute break-out in a link title', '[a](https://a.cn "x\\" onmouseover=\\"alert(1))'],
  ['markup in a table cell', '| a |\n|---|\n| <img src=x onerror=alert(1)> |'],
  ['markup in a code fence language', '```"><script>alert(1)</script>\nx\n```'],
  ['closing the code block early', '```\n</code></pre><script>alert(1)</script>\n```'],
  ['html comment and cdata', '<!-- x --><![CDATA[<script>alert(1)</script>]]>'],
  ['style tag', '<style>body{display:none}</style>'],
  ['form and input', '<form action="https://evil.cn"><input autofocus onfocus=alert(1)></form>'],
];

const SCRIPT_ATTRIBUTE = /^on/i;

describe('renderMarkdown: hostile answers', () => {
  it.each(HOSTILE)('%s renders as harmless text', (_label, markdown) => {
    const host = dom(markdown);
    expect(
      host.querySelectorAll('script, img, svg, iframe, style, form, input, object, embed, b, [style]'),
    ).toHaveLength(0);
    for (const element of Array.from(host.querySelectorAll('*'))) {
      for (const attribute of Array.from(element.attributes)) {
        expect(attribute.name).not.toMatch(SCRIPT_ATTRIBUTE);
      }
    }
    for (const link of Array.from(host.querySelectorAll('a'))) {
      expect(link.getAttribute('href')).toMatch(/^(https?:\/\/|mailto:)/i);
    }
  });

  it('shows markup from an answer as its characters', () => {
    expect(dom('<script>alert(1)</script>').textContent?.trim()).toBe('<script>alert(1)</script>');
    expect(dom('&lt;b&gt;').textContent?.trim()).toBe('<b>');
  });

  it('shows an image as a link to it, so an answer never loads anything', () => {
    const link = dom('![菜品照片](https://a.cn/x.png)').querySelector('a.md-image')!;
    expect(link.getAttribute('href')).toBe('https://a.cn/x.png');
    expect(link.textContent).toBe('🖼 菜品照片');
  });

  it('stops deep nesting instead of overflowing the stack', () => {
    expect(() => renderMarkdown('>'.repeat(10_000) + ' a')).not.toThrow();
    expect(() => renderMarkdown('['.repeat(50_000))).not.toThrow();
  });

  const depthOf = (host: HTMLElement, selector: string) => {
    let deepest = 0;
    for (const element of Array.from(host.querySelectorAll(selector))) {
      let depth = 0;
      for (let node: Element | null = element; node && node !== host; node = node.parentElement) {
        if (node.matches(selector)) depth += 1;
      }
      deepest = Math.max(deepest, depth);
    }
    return deepest;
  };

  it.each([
    ['indented list items', Array.from({ length: 1_000 }, (_, i) => `${'  '.repeat(i)}- 第 ${i + 1} 层`).join('\n')],
    ['markers on one line', `${'- '.repeat(1_000)}最深一层\n\n尾声`],
    ['quote markers', `${'> '.repeat(3_000)}最深一层\n\n尾声`],
    ['numbered items', Array.from({ length: 1_000 }, (_, i) => `${'   '.repeat(i)}1. 第 ${i + 1} 层`).join('\n')],
  ])('caps %s at a few levels and keeps every line of text', (_label, source) => {
    const host = dom(source);
    expect(depthOf(host, 'ul, ol, blockquote')).toBeLessThanOrEqual(MAX_NESTING + 1);
    const text = host.textContent ?? '';
    if (source.includes('第 1000 层')) expect(text).toContain('第 1000 层');
    if (source.includes('尾声')) expect(text).toContain('尾声');
    expect(text).toContain(source.includes('最深一层') ? '最深一层' : '第 1 层');
  });

  it('leaves normal nesting and code alone', () => {
    const source = '- 甲\n  - 乙\n    > 丙\n\n```\n' + ' '.repeat(60) + '- 代码\n```';
    expect(capNesting(source)).toBe(source);
  });
});

describe('splitMarkdown', () => {
  const paragraph = '好的，根据您说的情况，**先确认客单价**。\n\n';

  it('keeps a normal answer whole', () => {
    expect(splitMarkdown('### 建议\n\n1. 甲')).toEqual(['### 建议\n\n1. 甲']);
  });

  it.each([
    ['a long answer', paragraph.repeat(5_000)],
    ['40,000 blank lines', '\n'.repeat(40_000) + '尾'],
    ['one 200,000-character word', 'a'.repeat(200_000)],
    ['a 1 MB answer', paragraph.repeat(Math.ceil(1_000_000 / paragraph.length))],
    ['a long paragraph without blank lines', '甲乙丙丁\n'.repeat(60_000)],
  ])('cuts %s into bounded pieces that add up to the text', (_label, source) => {
    const pieces = splitMarkdown(source);
    expect(Math.max(...pieces.map((piece) => piece.length))).toBeLessThanOrEqual(32_000);
    expect(pieces.join('').replace(/\s+/g, '')).toBe(source.replace(/\s+/g, ''));
  });

  it('never cuts inside a code fence at a blank line', () => {
    const code = '```\n' + 'x = 1\n\n'.repeat(3_000) + '```\n';
    const source = paragraph.repeat(1_000) + code + paragraph;
    const pieces = splitMarkdown(source);
    const withFence = pieces.filter((piece) => piece.includes('```'));
    expect(withFence.every((piece) => (piece.match(/```/g) ?? []).length % 2 === 0)).toBe(true);
  });

  it('renders the pieces of hostile long answers without throwing', () => {
    for (const source of [
      '*a'.repeat(100_000),
      '[a](b'.repeat(50_000),
      '|'.repeat(100_000) + '\n|-|\n',
      '<'.repeat(100_000),
    ]) {
      for (const piece of splitMarkdown(source)) expect(() => renderMarkdown(piece)).not.toThrow();
    }
  }, 60_000);
});
