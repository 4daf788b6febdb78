// One answer as its stream events build it. The back end numbers the events
// of a question (`seq`) and sends what is new of the text with its offset, so
// the page can tell when its event stream lost some (a gap) and ask for them
// again, and a long answer costs its own length on the wire.
import type { StreamEventPayload as StreamPayload } from '../lib/commands';
import type { ThinkingStep, UiMessage } from '../store';

export type { StreamPayload };

/** What an event did: changes for the answer (none for an event already seen), or a gap before it. */
export type Accepted =
  { kind: 'applied'; changes: Partial<UiMessage>; urgent: boolean } | { kind: 'seen' } | { kind: 'gap' };

/** `text` with `added` written at `offset`; null when the text does not reach the offset yet. */
function placed(text: string, added: string, offset: number): string | null {
  if (offset > text.length) return null;
  return offset === text.length ? text + added : text.slice(0, offset) + added;
}

export class AnswerStream {
  content = '';
  reasoning = '';
  steps: ThinkingStep[] = [];
  lastSeq = 0;
  sawDone = false;
  /** Some text was lost on the way (no longer kept for a replay): only the command's reply has it whole. */
  lostText = false;

  /**
   * Takes one event. An event numbered beyond the next one is a gap and is
   * not applied, unless `acceptGap` (the missing ones are known to be gone).
   */
  accept(payload: StreamPayload, acceptGap = false): Accepted {
    if (typeof payload.seq === 'number') {
      if (payload.seq <= this.lastSeq) return { kind: 'seen' };
      if (payload.seq > this.lastSeq + 1 && !acceptGap) return { kind: 'gap' };
      this.lastSeq = payload.seq;
    }
    const step = payload.step;
    if (step && typeof step === 'object' && step.title) {
      this.steps = [
        ...this.steps,
        {
          stepType: step.step_type || payload.event_type || '',
          title: step.title,
          content: step.content ?? '',
          icon: step.icon ?? '',
          durationMs: 0,
          ...(step.data != null ? { data: step.data } : {}),
        },
      ];
      return { kind: 'applied', changes: { thinkingSteps: this.steps, isThinkingComplete: false }, urgent: true };
    }
    if (payload.event_type === 'content_chunk') return { kind: 'applied', changes: this.chunk(payload), urgent: false };
    if (payload.event_type === 'done') {
      this.sawDone = true;
      return {
        kind: 'applied',
        changes: {
          thinkingSteps: this.steps,
          isThinkingComplete: true,
          // An answer with a hole is not shown as finished; the reply completes it.
          ...(this.lostText ? {} : { isStreaming: false }),
          ...(typeof payload.tokens_used === 'number' ? { tokensUsed: payload.tokens_used } : {}),
        },
        urgent: true,
      };
    }
    return { kind: 'applied', changes: {}, urgent: false };
  }

  private chunk(payload: StreamPayload): Partial<UiMessage> {
    if (typeof payload.content === 'string') {
      this.content = payload.content;
      this.lostText = false;
    } else if (typeof payload.delta === 'string' && typeof payload.offset === 'number') {
      const whole = placed(this.content, payload.delta, payload.offset);
      if (whole === null) this.lostText = true;
      else this.content = whole;
    }
    if (typeof payload.reasoning === 'string') this.reasoning = payload.reasoning;
    else if (typeof payload.reasoning_delta === 'string' && typeof payload.reasoning_offset === 'number') {
      this.reasoning = placed(this.reasoning, payload.reasoning_delta, payload.reasoning_offset) ?? this.reasoning;
    }
    const changes: Partial<UiMessage> = { content: this.content, isThinkingComplete: true };
    if (this.reasoning !== '') changes.reasoning = this.reasoning;
    if (typeof payload.usage?.total_tokens === 'number') changes.tokensUsed = payload.usage.total_tokens;
    if (Array.isArray(payload.tools_used)) {
      changes.toolsUsed = payload.tools_used.filter((id): id is string => typeof id === 'string');
    }
    if (payload.stopped) changes.stopped = true;
    if (typeof payload.cut === 'string' && payload.cut !== '') changes.cut = payload.cut;
    if (payload.offline) changes.isOffline = true;
    return changes;
  }
}
