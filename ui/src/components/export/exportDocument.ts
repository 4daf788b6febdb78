// What leaves the app when an answer or a conversation is exported (Word,
// long image, paper): one plain description that every format is made from.
import type { UiMessage } from '../../store';
import { isFailedAnswer } from '../../utils/failedAnswer';

export const PRODUCT_NAME = 'Koripan 膳策';

export interface ExportPart {
  role: 'user' | 'assistant';
  /** Markdown for an answer, plain text for a question. */
  content: string;
}

export interface ExportDocument {
  title: string;
  date: Date;
  parts: ExportPart[];
}

/** "2026年12月17日 15:04", the date an export carries. */
export function exportDateText(date: Date): string {
  const day = date.toLocaleDateString('zh-CN', { year: 'numeric', month: 'long', day: 'numeric' });
  const time = date.toLocaleTimeString('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false });
  return `${day} ${time}`;
}

const TITLE_CHARS = 40;

/** One answer, titled with the question it responds to. */
export function answerDocument(question: string, answer: string, fallbackTitle: string, date = new Date()) {
  const line = question.trim().split('\n')[0] ?? '';
  const characters = Array.from(line);
  const title = line
    ? characters.length > TITLE_CHARS
      ? `${characters.slice(0, TITLE_CHARS).join('')}…`
      : line
    : fallbackTitle;
  return { title, date, parts: [{ role: 'assistant', content: answer }] } satisfies ExportDocument;
}

/** Whether a message goes into an export: failed and empty answers never do. */
export function isExportable(message: Pick<UiMessage, 'role' | 'content' | 'isError'>): boolean {
  return message.content.trim() !== '' && !(message.role === 'assistant' && isFailedAnswer(message));
}

/** A conversation, or the messages picked from it, with its questions, in its order. */
export function conversationDocument(title: string, messages: UiMessage[], date = new Date()): ExportDocument {
  const parts = messages
    .filter(isExportable)
    .map((message): ExportPart => ({ role: message.role === 'user' ? 'user' : 'assistant', content: message.content }));
  return { title, date, parts };
}
