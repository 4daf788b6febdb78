import { useLayoutEffect, useRef } from 'react';
import { ArrowUp, Square, X } from 'lucide-react';
import { useAppStore } from '../store';
import { displaySkill } from '../utils/models';
import { ClearConversationButton } from './ClearConversationButton';
import { ModelSelector } from './ModelSelector';

interface Props {
  value: string;
  onChange(value: string): void;
  onSend(): void;
  onStop(): void;
  onAddCustomModel(): void;
}

const MIN_HEIGHT = 80;
const MAX_HEIGHT = 160;

/** The input bar: tools row, question box and send button. */
export function ChatComposer({ value, onChange, onSend, onStop, onAddCustomModel }: Props) {
  const isGenerating = useAppStore((s) => s.isGenerating);
  const selectedSkill = useAppStore((s) => s.selectedSkill);
  const selectedSkillName = useAppStore((s) => s.selectedSkillName);
  const setSelectedSkill = useAppStore((s) => s.setSelectedSkill);
  const box = useRef<HTMLTextAreaElement>(null);

  // The box grows with its text between 80 and 160 pixels, then scrolls.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    element.style.height = 'auto';
    element.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, element.scrollHeight))}px`;
  }, [value]);

  const blank = value.trim() === '';

  return (
    <div className="composer">
      <div className="composer-card">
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
        <div className="composer-input-row">
          <textarea
            ref={box}
            className="composer-input"
            rows={2}
            value={value}
            disabled={isGenerating}
            placeholder="输入任何餐饮经营问题... (Enter 发送)"
            aria-label="问题"
            onChange={(event) => onChange(event.target.value)}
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
              disabled={blank}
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
      <div className="composer-disclaimer">内容由 AI 生成，请核实重要信息</div>
    </div>
  );
}
