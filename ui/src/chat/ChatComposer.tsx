import { useLayoutEffect, useRef, useState } from 'react';
import { ArrowUp, Paperclip, Square, X } from 'lucide-react';
import { ACCEPTED_FILES } from '../utils/attachmentFiles';
import { useAppStore } from '../store';
import { displaySkill } from '../utils/models';
import { ClearConversationButton } from './ClearConversationButton';
import { ModelSelector } from './ModelSelector';
import { AttachmentChip } from './AttachmentChip';
import type { DraftFile } from './useAttachmentDraft';

interface Props {
  value: string;
  onChange(value: string): void;
  onSend(): void;
  onStop(): void;
  onAddCustomModel(): void;
  /** Files waiting for the next question. */
  files: DraftFile[];
  /** Why a file could not be added, shown under the box. */
  fileNotice: string | null;
  onAddFiles(files: File[], pasted?: boolean): void;
  onRemoveFile(localId: number): void;
}

const MIN_HEIGHT = 80;
const MAX_HEIGHT = 160;

/** The input bar: tools row, question box and send button. */
export function ChatComposer({
  value,
  onChange,
  onSend,
  onStop,
  onAddCustomModel,
  files,
  fileNotice,
  onAddFiles,
  onRemoveFile,
}: Props) {
  const isGenerating = useAppStore((s) => s.isGenerating);
  const selectedSkill = useAppStore((s) => s.selectedSkill);
  const selectedSkillName = useAppStore((s) => s.selectedSkillName);
  const setSelectedSkill = useAppStore((s) => s.setSelectedSkill);
  const box = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);

  // The box grows with its text between 80 and 160 pixels, then scrolls.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, element.scrollHeight))}px`;
  }, [value]);

  const uploading = files.some((file) => file.status === 'uploading');
  const blank = value.trim() === '' && !files.some((file) => file.status === 'ready');

  return (
    <div className="composer">
      <div
        className={`composer-card${dragging ? ' composer-card--drop' : ''}`}
        data-testid="composer"
        onDragOver={(event) => {
          if (!event.dataTransfer.types.includes('Files')) return;
          event.preventDefault();
          setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={(event) => {
          if (event.dataTransfer.files.length === 0) return;
          event.preventDefault();
          setDragging(false);
          onAddFiles(Array.from(event.dataTransfer.files));
        }}
      >
        <div className="composer-tools">
          <ModelSelector onAddCustomModel={onAddCustomModel} />
          {selectedSkill ? (
            <span className="composer-skill" data-testid="selected-skill">
              🔧 {selectedSkillName ?? displaySkill(selectedSkill)}
              <button type="button" onClick={() => setSelectedSkill(null)} aria-label="取消技能" title="取消技能">
                <X size={12} />
              </button>
            </span>
          ) : (
            <span className="composer-label" title="在技能库中可指定技能">
              🔧 技能：自动匹配
            </span>
          )}
          <span className="composer-spacer" />
          <ClearConversationButton />
        </div>
        {files.length > 0 && (
          <div className="composer-files" data-testid="composer-files">
            {files.map((file) => (
              <AttachmentChip
                key={file.localId}
                fileName={file.fileName}
                kind={file.kind}
                summary={
                  file.status === 'uploading'
                    ? '正在读取…'
                    : file.status === 'failed'
                      ? (file.error ?? '上传失败')
                      : (file.attachment?.summary ?? '')
                }
                failed={file.status === 'failed'}
                previewUrl={file.previewUrl}
                onRemove={() => onRemoveFile(file.localId)}
              />
            ))}
          </div>
        )}
        <div className="composer-input-row">
          <button
            type="button"
            className="composer-attach"
            aria-label="添加附件"
            title="添加图片、表格或文档（也可拖入或粘贴截图）"
            disabled={isGenerating}
            onClick={() => picker.current?.click()}
          >
            <Paperclip size={16} />
          </button>
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            accept={ACCEPTED_FILES}
            data-testid="attach-input"
            onChange={(event) => {
              const chosen = Array.from(event.target.files ?? []);
              event.target.value = '';
              if (chosen.length > 0) onAddFiles(chosen);
            }}
          />
          <textarea
            ref={box}
            className="composer-input"
            rows={2}
            value={value}
            disabled={isGenerating}
            placeholder="输入任何餐饮经营问题... (Enter 发送)"
            aria-label="问题"
            onChange={(event) => onChange(event.target.value)}
            onPaste={(event) => {
              const pasted = Array.from(event.clipboardData.files);
              if (pasted.length === 0) return;
              event.preventDefault();
              onAddFiles(pasted, true);
            }}
            onKeyDown={(event) => {
              // Enter while an input method is composing picks a candidate; it does not send.
              if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing && event.keyCode !== 229) {
                event.preventDefault();
                onSend();
              }
            }}
          />
          {isGenerating ? (
            // While a question runs the send button becomes the stop button.
            <button
              type="button"
              className="send-button stop-button"
              onClick={onStop}
              aria-label="停止"
              title="停止 (Esc)"
              data-testid="stop-button"
            >
              <Square size={14} fill="currentColor" />
            </button>
          ) : (
            <button
              type="button"
              className="send-button"
              disabled={blank || uploading}
              onClick={onSend}
              aria-label="发送"
              title="发送"
              data-testid="send-button"
            >
              <ArrowUp size={18} strokeWidth={2.5} />
            </button>
          )}
        </div>
      </div>
      {fileNotice && (
        <div className="composer-file-notice" role="alert" data-testid="file-notice">
          {fileNotice}
        </div>
      )}
      <div className="composer-disclaimer">内容由 AI 生成，请核实重要信息</div>
    </div>
  );
}
