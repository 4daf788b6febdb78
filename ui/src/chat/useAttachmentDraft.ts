// The files waiting in the composer for the next question: each is prepared
// (photos scaled and turned upright) and uploaded as soon as it is added, so
// sending waits for nothing. A file that cannot go says why.
import { useCallback, useRef, useState } from 'react';
import { addAttachment, type Attachment, type AttachmentKind } from '../lib/commands';
import { preparedImageInBackground } from '../lib/background';
import { attachmentKind, pastedName, refusal } from '../utils/attachmentFiles';

export interface DraftFile {
  localId: number;
  fileName: string;
  kind: AttachmentKind;
  status: 'uploading' | 'ready' | 'failed';
  attachment?: Attachment;
  /** A picture's local preview (an object URL), until the draft is cleared. */
  previewUrl?: string;
  error?: string;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useAttachmentDraft() {
  const [files, setFiles] = useState<DraftFile[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const nextId = useRef(1);
  const count = useRef(0);

  const update = (localId: number, changes: Partial<DraftFile>) =>
    setFiles((current) => current.map((file) => (file.localId === localId ? { ...file, ...changes } : file)));

  const add = useCallback((incoming: File[], pasted = false) => {
    setNotice(null);
    for (const raw of incoming) {
      const name = pasted ? pastedName(raw) : raw.name;
      const refused = refusal({ name, size: raw.size }, count.current);
      if (refused) {
        setNotice(refused);
        continue;
      }
      const kind = attachmentKind(name)!;
      const localId = nextId.current++;
      count.current += 1;
      const previewUrl =
        kind === 'image' && typeof URL.createObjectURL === 'function' ? URL.createObjectURL(raw) : undefined;
      setFiles((current) => [...current, { localId, fileName: name, kind, status: 'uploading', previewUrl }]);
      void (async () => {
        try {
          const ready = kind === 'image' ? await preparedImageInBackground(raw) : raw;
          const attachment = await addAttachment(name, ready);
          update(localId, { status: 'ready', attachment });
        } catch (error) {
          update(localId, { status: 'failed', error: errorText(error) });
        }
      })();
    }
  }, []);

  const remove = useCallback((localId: number) => {
    setFiles((current) => {
      const gone = current.find((file) => file.localId === localId);
      if (gone?.previewUrl) URL.revokeObjectURL(gone.previewUrl);
      return current.filter((file) => file.localId !== localId);
    });
    count.current = Math.max(0, count.current - 1);
  }, []);

  const clear = useCallback(() => {
    setFiles((current) => {
      for (const file of current) if (file.previewUrl) URL.revokeObjectURL(file.previewUrl);
      return [];
    });
    count.current = 0;
    setNotice(null);
  }, []);

  const uploading = files.some((file) => file.status === 'uploading');
  const ready = files.flatMap((file) => (file.status === 'ready' && file.attachment ? [file.attachment] : []));
  return { files, ready, uploading, notice, add, remove, clear };
}
