// One typed function per back-end command, so each result type is declared once.
import { invoke } from './ipc';

export interface ChatTurn {
  role: string;
  content: string;
}

export interface ChatRequest {
  messages: ChatTurn[];
  model: string | null;
  temperature: number | null;
  max_tokens: number | null;
  use_skill: string | null;
  stream: boolean | null;
  /** The answer arrives in chunks; the provider request starts before the steps. */
  stream_answer?: boolean;
  /** Every event of this question carries it as `request_id`. */
  requestId?: string;
}

/** Answers the question; resolves with the answer text (the text so far when stopped). */
export const chatStream = (request: ChatRequest) => invoke<string>('chat_stream', { request });

/** Stops the question with this id, or every running question; resolves with how many stopped. */
export const cancelChat = (requestId?: string) =>
  invoke<number>('cancel_chat', requestId === undefined ? {} : { requestId });

export interface FeedbackRequest {
  messageId: string;
  userQuery: string;
  aiResponse: string;
  skillUsed: string | null;
  feedbackType: 'positive' | 'negative';
  reason: string | null;
  comment: string | null;
}

export const submitFeedback = (req: FeedbackRequest) => invoke<number>('submit_feedback', { req });

export const recordImplicitFeedback = (messageId: string, actionType: string) =>
  invoke<unknown>('record_implicit_feedback', { messageId, actionType });
