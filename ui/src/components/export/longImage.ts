// A long picture (PNG) of an export, for sending in a chat app: the whole
// content laid out on a phone-wide sheet, wide tables in full, a footer with
// the product name and the date; drawn through SVG foreignObject by
// modern-screenshot, which works in WebKitGTK as in Chromium. Loaded on first
// use only.
import { domToBlob } from 'modern-screenshot';
import type { ExportDocument } from './exportDocument';
import { buildSheet, element, nextFrame } from './sheet';

/** Width of the sheet in CSS pixels; drawn at 2×, a 1080-pixel picture as phones show them. */
export const SHEET_WIDTH = 540;
export const MAX_IMAGE_WIDTH = 1080;
export const MAX_IMAGE_HEIGHT = 8000;
const PREFERRED_SCALE = 2;

/** The scale a sheet of `width` CSS pixels is drawn at: 2×, less when a wide table widens it past 1080 pixels. */
export function imageScale(width: number): number {
  return Math.min(PREFERRED_SCALE, MAX_IMAGE_WIDTH / width);
}

/**
 * Where a sheet of `total` pixels is cut into pictures of at most `limit`:
 * at the last block boundary (in `boundaries`, sorted or not) that fits, else
 * straight through when one block alone is taller than a picture. The list
 * holds each picture's top and bottom.
 */
export function pageRanges(boundaries: number[], total: number, limit: number): [number, number][] {
  const cuts = [...new Set(boundaries)].filter((at) => at > 0 && at < total).sort((a, b) => a - b);
  const ranges: [number, number][] = [];
  let top = 0;
  while (total - top > limit) {
    const fitting = cuts.filter((at) => at > top && at <= top + limit);
    const bottom = fitting.length > 0 ? fitting[fitting.length - 1] : top + limit;
    ranges.push([top, bottom]);
    top = bottom;
  }
  ranges.push([top, total]);
  return ranges;
}

/** Block bottoms of a laid-out sheet, relative to its top: where a picture may end. */
function blockBottoms(sheet: HTMLElement): number[] {
  const top = sheet.getBoundingClientRect().top;
  const blocks = sheet.querySelectorAll('.export-sheet > *, .md > *, li, tr, .md-code-block');
  return Array.from(blocks, (block) => Math.round(block.getBoundingClientRect().bottom - top));
}

/**
 * The width a laid-out sheet needs to hold its widest table with its own
 * margin. WebKitGTK does not count a table overflowing its frame in the
 * sheet's scrollWidth, so the tables are measured themselves.
 */
function contentWidth(sheet: HTMLElement): number {
  const box = sheet.getBoundingClientRect();
  const margin = parseFloat(getComputedStyle(sheet).paddingRight) || 0;
  const rights = Array.from(sheet.querySelectorAll('table'), (table) => table.getBoundingClientRect().right);
  return Math.ceil(Math.max(sheet.scrollWidth, ...rights.map((right) => right - box.left + margin)));
}

/**
 * The PNG pictures of an export, top to bottom: one, or several when the
 * sheet is taller than 8,000 pixels.
 */
export async function renderLongImage(exported: ExportDocument): Promise<Blob[]> {
  // Laid out off screen; each picture is drawn from a window onto the sheet,
  // so no canvas ever holds more than one picture.
  const host = element('div', 'export-host');
  const viewport = element('div', 'export-viewport');
  const sheet = buildSheet(exported);
  viewport.append(sheet);
  host.append(viewport);
  document.body.append(host);
  try {
    sheet.style.width = `${SHEET_WIDTH}px`;
    await nextFrame();
    // A table wider than the sheet widens the sheet instead of being cut off.
    const width = Math.max(SHEET_WIDTH, contentWidth(sheet));
    sheet.style.width = `${width}px`;
    await nextFrame();
    const scale = imageScale(width);
    const height = Math.ceil(sheet.offsetHeight);
    const ranges = pageRanges(blockBottoms(sheet), height, Math.floor(MAX_IMAGE_HEIGHT / scale));
    const pictures: Blob[] = [];
    for (const [top, bottom] of ranges) {
      viewport.style.width = `${width}px`;
      viewport.style.height = `${bottom - top}px`;
      sheet.style.marginTop = `${-top}px`;
      pictures.push(
        await domToBlob(viewport, {
          width,
          height: bottom - top,
          scale,
          backgroundColor: '#ffffff',
          type: 'image/png',
          font: false,
        }),
      );
    }
    return pictures;
  } finally {
    host.remove();
  }
}
