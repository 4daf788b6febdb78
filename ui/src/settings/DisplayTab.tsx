import { useState } from 'react';
import { readText, writeText } from '../store/persistence';
import { FONT_SIZE_KEY } from '../utils/fontSize';

type FontSize = 'standard' | 'large' | 'larger';

const FONT_SIZES: { id: FontSize; label: string }[] = [
  { id: 'standard', label: '标准' },
  { id: 'large', label: '大' },
  { id: 'larger', label: '特大' },
];

function chosenSize(): FontSize {
  const stored = readText(FONT_SIZE_KEY);
  return FONT_SIZES.find((size) => size.id === stored)?.id ?? 'standard';
}
import { CardHeader } from './CardHeader';

/** Every keyboard shortcut of the app, as the owner presses it. */
export const SHORTCUTS: { keys: string[]; action: string }[] = [
  { keys: ['Enter'], action: '发送问题' },
  { keys: ['Shift', 'Enter'], action: '在问题里换行' },
  { keys: ['Esc'], action: '停止正在生成的回答；关闭菜单和对话框' },
  { keys: ['Ctrl', 'P'], action: '打印当前对话（在打印窗口选“打印到文件”可存为 PDF）' },
];

/** Reading size, the theme, and the keyboard shortcuts. */
export function DisplayTab() {
  const [size, setSize] = useState<FontSize>(chosenSize);
  const choose = (next: FontSize) => {
    setSize(next);
    writeText(FONT_SIZE_KEY, next);
    document.documentElement.dataset.fontSize = next;
  };
  return (
    <div className="display-tab">
      <section className="st-card">
        <CardHeader emoji="🔤" brand title="字号" subtitle="对话和输入框的文字大小，屏幕小的笔记本可以选大一些" />
        <div className="display-tab__sizes" role="radiogroup" aria-label="字号">
          {FONT_SIZES.map((option) => (
            <button
              key={option.id}
              type="button"
              role="radio"
              aria-checked={size === option.id}
              className={`st-button${size === option.id ? ' st-button--primary' : ''}`}
              onClick={() => choose(option.id)}
            >
              {option.label}
            </button>
          ))}
        </div>
        <p className="st-card__note">深色模式跟随系统设置：系统切换为深色时，膳策自动变暗。</p>
      </section>

      <section className="st-card">
        <CardHeader emoji="⌨️" title="键盘快捷键" subtitle="不用鼠标也能完成的操作" />
        <dl className="display-tab__shortcuts" aria-label="键盘快捷键">
          {SHORTCUTS.map((shortcut) => (
            <div key={shortcut.action} className="display-tab__shortcut">
              <dt>
                {shortcut.keys.map((key, index) => (
                  <span key={key}>
                    {index > 0 && ' + '}
                    <kbd>{key}</kbd>
                  </span>
                ))}
              </dt>
              <dd>{shortcut.action}</dd>
            </div>
          ))}
        </dl>
      </section>
    </div>
  );
}
