// Files an owner attaches to a question: which are accepted, and how a photo
// is made ready before it leaves the page. A photo larger than 2048 px on a
// side is scaled down and every JPEG is drawn upright (its EXIF rotation
// applied) by the browser's own decoder, so the back end and the model get a
// picture the size and the way round the owner sees it.
import type { AttachmentKind } from '../lib/commands';

export const MAX_ATTACHMENTS = 5;
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
export const MAX_IMAGE_SIDE = 2048;
// Old Excel and Word files (.xls, .doc) go too: the back end answers how to save them anew.
export const ACCEPTED_FILES = '.jpg,.jpeg,.png,.webp,.xlsx,.xlsm,.xls,.csv,.docx,.doc,.pdf,.txt,.md';
export const ACCEPTED_TEXT = '图片（JPG、PNG、WebP）、表格（XLSX、CSV）或文档（DOCX、PDF、TXT、MD）';

const KINDS: Record<string, AttachmentKind> = {
  jpg: 'image',
  jpeg: 'image',
  png: 'image',
  webp: 'image',
  xlsx: 'table',
  xlsm: 'table',
  xls: 'table',
  csv: 'table',
  docx: 'document',
  doc: 'document',
  pdf: 'document',
  txt: 'document',
  md: 'document',
};

export function attachmentKind(fileName: string): AttachmentKind | null {
  const dot = fileName.lastIndexOf('.');
  return dot < 0 ? null : (KINDS[fileName.slice(dot + 1).toLowerCase()] ?? null);
}

/** Why a file cannot be attached, in the owner's words; null when it can. */
export function refusal(file: { name: string; size: number }, alreadyAttached: number): string | null {
  if (alreadyAttached >= MAX_ATTACHMENTS) return `一次最多附带 ${MAX_ATTACHMENTS} 个文件`;
  if (!attachmentKind(file.name)) return `「${file.name}」不能上传：可以上传${ACCEPTED_TEXT}`;
  if (file.size > MAX_ATTACHMENT_BYTES) return `「${file.name}」超过 20 MB，请压缩或拆分后再上传`;
  return null;
}

/** A pasted screenshot arrives as "image.png": it gets a name the owner can tell apart. */
export function pastedName(file: File, now: Date = new Date()): string {
  if (file.name && file.name !== 'image.png') return file.name;
  const pad = (n: number) => String(n).padStart(2, '0');
  const type = file.type === 'image/jpeg' ? 'jpg' : file.type === 'image/webp' ? 'webp' : 'png';
  return `截图-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(
    now.getMinutes(),
  )}${pad(now.getSeconds())}.${type}`;
}

/** The size to draw a picture at: at most MAX_IMAGE_SIDE on its longer side. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_IMAGE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/**
 * The picture as it should be sent: JPEGs always redrawn upright, other
 * pictures only when too large. Without the browser's image decoder (or when
 * it fails) the file goes as it is and the back end reads it.
 */
export async function preparedImage(file: File): Promise<Blob> {
  const jpeg = file.type === 'image/jpeg' || /\.jpe?g$/i.test(file.name);
  if (typeof createImageBitmap !== 'function') return file;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
  } catch {
    return file;
  }
  try {
    const size = scaledSize(bitmap.width, bitmap.height);
    if (!jpeg && size.width === bitmap.width && size.height === bitmap.height) return file;
    const canvas = new OffscreenCanvas(size.width, size.height);
    const context = canvas.getContext('2d');
    if (!context) return file;
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return await canvas.convertToBlob(jpeg ? { type: 'image/jpeg', quality: 0.9 } : { type: 'image/png' });
  } catch {
    return file;
  } finally {
    bitmap.close();
  }
}
