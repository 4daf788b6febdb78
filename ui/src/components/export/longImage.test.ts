import { afterEach, describe, expect, it, vi } from 'vitest';

const drawn: { width: number; height: number; scale: number; top: string; text: string }[] = [];
vi.mock('modern-screenshot', () => ({
  domToBlob: vi.fn(async (node: HTMLElement, options: { width: number; height: number; scale: number }) => {
    const sheet = node.querySelector<HTMLElement>('.export-sheet')!;
    drawn.push({ ...options, top: sheet.style.marginTop, text: sheet.textContent ?? '' });
    return new Blob(['png'], { type: 'image/png' });
  }),
}));

import { imageScale, pageRanges, renderLongImage } from './longImage';

/**
 * jsdom lays nothing out: the sheet reports the size a browser would give it,
 * a table of `tableWidth` pixels its right edge after the sheet's 24-pixel
 * margin (jsdom applies no style sheet: the margin on the right counts as 0),
 * and every block its bottom.
 */
function stubLayout({ tableWidth, height }: { tableWidth: number; height: number }) {
  const sheetOf = (node: Element) => node.closest('.export-sheet') as HTMLElement | null;
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('export-sheet') ? height : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const sheet = sheetOf(this);
    const blocks = sheet ? Array.from(sheet.querySelectorAll('.export-sheet > *, .md > *, li, tr')) : [];
    const index = blocks.indexOf(this);
    const bottom = this === sheet ? 0 : ((index + 1) * height) / blocks.length;
    // Laid out off screen, far left of the window, as the page places the sheet.
    const left = -100000;
    const right = this.tagName === 'TABLE' ? left + 24 + tableWidth : left;
    return { top: 0, bottom, left, right, width: 0, height: 0, x: left, y: 0 } as DOMRect;
  });
}

afterEach(() => {
  vi.restoreAllMocks();
  drawn.length = 0;
});

describe('long image layout', () => {
  it.each([
    [540, 2],
    [1080, 1],
    [720, 1.5],
  ])('draws a %i px wide sheet at %f× so the picture stays within 1080 px', (width, scale) => {
    expect(imageScale(width)).toBe(scale);
    expect(width * imageScale(width)).toBeLessThanOrEqual(1080);
  });

  it('cuts at the last block boundary that fits, and straight through a block taller than a picture', () => {
    expect(pageRanges([100, 300, 380, 700], 900, 400)).toEqual([
      [0, 380],
      [380, 700],
      [700, 900],
    ]);
    expect(pageRanges([50], 1000, 400)).toEqual([
      [0, 50],
      [50, 450],
      [450, 850],
      [850, 1000],
    ]);
    expect(pageRanges([], 300, 400)).toEqual([[0, 300]]);
  });
});

describe('renderLongImage', () => {
  const answer = [
    '# 周报',
    '',
    '| 菜品 | 周一 | 周二 | 周三 | 周四 | 周五 | 周六 | 周日 |',
    '|---|---|---|---|---|---|---|---|',
    '| 宫保鸡丁 | 1 | 2 | 3 | 4 | 5 | 6 | 7 |',
  ].join('\n');
  const exported = {
    title: '本周销量',
    date: new Date(2026, 11, 17),
    parts: [{ role: 'assistant' as const, content: answer }],
  };

  it('covers the whole sheet and the full width of a wide table, with the footer', async () => {
    stubLayout({ tableWidth: 900, height: 1200 });
    const pictures = await renderLongImage(exported);
    expect(pictures).toHaveLength(1);
    expect(drawn).toEqual([expect.objectContaining({ width: 924, height: 1200, scale: 1080 / 924 })]);
    expect(drawn[0].text).toContain('宫保鸡丁');
    expect(drawn[0].text).toContain('Koripan 膳策 · 2026年12月17日');
    // The sheet leaves the page once drawn.
    expect(document.querySelector('.export-sheet')).toBeNull();
  });

  it('splits a sheet taller than 8,000 picture pixels into pictures that follow each other', async () => {
    stubLayout({ tableWidth: 300, height: 9000 });
    const pictures = await renderLongImage(exported);
    expect(pictures.length).toBeGreaterThan(2);
    expect(drawn.every((picture) => picture.height * picture.scale <= 8000 && picture.scale === 2)).toBe(true);
    const tops = drawn.map((picture) => Math.abs(parseFloat(picture.top || '0')));
    expect(tops[0]).toBe(0);
    for (let i = 1; i < drawn.length; i++) expect(tops[i]).toBe(tops[i - 1] + drawn[i - 1].height);
    expect(tops.at(-1)! + drawn.at(-1)!.height).toBe(9000);
  });
});
