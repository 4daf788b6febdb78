// Saving what the page produced (an exported conversation, a Word document, an
// image) as a file: in the desktop window through the system's save dialog, in
// a browser as a download.
import { saveFile } from '../lib/commands';

/** A file name without the characters file systems refuse, at most 60 characters before the extension. */
export function safeFileName(title: string, extension: string): string {
  const printable = Array.from(title, (c) => (c.charCodeAt(0) < 0x20 || '\\/:*?"<>|'.includes(c) ? ' ' : c)).join('');
  const cleaned = Array.from(printable.trim()).slice(0, 60).join('').trim();
  return `${cleaned || '对话'}.${extension}`;
}

function download(name: string, blob: Blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

const inWindow = () => typeof window !== 'undefined' && window.__KORIPAN_BRIDGE__ !== undefined;

/** Base64 of some bytes, in slices so that a large image never overflows the argument list. */
export function bytesToBase64(bytes: Uint8Array): string {
  const SLICE = 0x8000;
  let binary = '';
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

/**
 * Saves `text` under a name the owner confirms. Resolves with where it went
 * (a path in the window, the file name in a browser), or null when cancelled.
 */
export async function saveText(name: string, text: string, type = 'text/plain'): Promise<string | null> {
  if (inWindow()) return saveFile(name, { text });
  download(name, new Blob([text], { type: `${type};charset=utf-8` }));
  return name;
}

/** Saves a binary file (a Word document, an image) the same way as `saveText`. */
export async function saveBytes(name: string, blob: Blob): Promise<string | null> {
  if (inWindow()) return saveFile(name, { dataBase64: bytesToBase64(new Uint8Array(await blob.arrayBuffer())) });
  download(name, blob);
  return name;
}
