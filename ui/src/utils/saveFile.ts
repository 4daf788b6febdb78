// Saving a text the page produced (an exported conversation) as a file: in the
// desktop window through the system's save dialog, in a browser as a download.
import { saveTextFile } from '../lib/commands';

/** A file name without the characters file systems refuse, at most 60 characters before the extension. */
export function safeFileName(title: string, extension: string): string {
  const printable = Array.from(title, (c) => (c.charCodeAt(0) < 0x20 || '\\/:*?"<>|'.includes(c) ? ' ' : c)).join('');
  const cleaned = Array.from(printable.trim()).slice(0, 60).join('').trim();
  return `${cleaned || '对话'}.${extension}`;
}

function download(name: string, text: string, type: string) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

/**
 * Saves `text` under a name the owner confirms. Resolves with where it went
 * (a path in the window, the file name in a browser), or null when cancelled.
 */
export async function saveText(name: string, text: string, type = 'text/plain'): Promise<string | null> {
  if (typeof window !== 'undefined' && window.__KORIPAN_BRIDGE__) return saveTextFile(name, text);
  download(name, text, `${type};charset=utf-8`);
  return name;
}
