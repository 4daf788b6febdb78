import { useCallback, useState } from 'react';
import { getAttachment, type Attachment } from '../lib/commands';
import { AttachmentChip } from './AttachmentChip';
import { useCommand } from '../lib/useCommand';

// Pictures fetched once per page: a conversation opened again draws them at once.
const pictures = new Map<string, Promise<string>>();

function pictureUrl(id: string): Promise<string> {
  let url = pictures.get(id);
  if (!url) {
    url = getAttachment(id).then((data) => `data:${data.mediaType};base64,${data.dataBase64}`);
    url.catch(() => pictures.delete(id));
    pictures.set(id, url);
  }
  return url;
}

function Picture({ file, onOpen }: { file: Attachment; onOpen(url: string): void }) {
  const { data: url, error } = useCommand(useCallback(() => pictureUrl(file.id), [file.id]));
  const missing = error !== null;
  return (
    <AttachmentChip
      fileName={file.fileName}
      kind="image"
      summary={missing ? '图片已不在' : file.summary}
      previewUrl={url}
      failed={missing}
      onOpen={url ? () => onOpen(url) : undefined}
    />
  );
}

/** The files a question carried, as chips under it; a picture opens large. */
export function MessageAttachments({ files }: { files: Attachment[] }) {
  const [large, setLarge] = useState<{ url: string; name: string } | null>(null);
  return (
    <div className="message-attachments" data-testid="message-attachments">
      {files.map((file) =>
        file.kind === 'image' ? (
          <Picture key={file.id} file={file} onOpen={(url) => setLarge({ url, name: file.fileName })} />
        ) : (
          <AttachmentChip key={file.id} fileName={file.fileName} kind={file.kind} summary={file.summary} />
        ),
      )}
      {large && (
        <div
          className="attachment-viewer"
          role="dialog"
          aria-label={large.name}
          data-testid="attachment-viewer"
          onClick={() => setLarge(null)}
        >
          <img src={large.url} alt={large.name} />
        </div>
      )}
    </div>
  );
}
