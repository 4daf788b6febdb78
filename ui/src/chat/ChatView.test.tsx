import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/ipc', () => import('../test/fakeIpc'));

import { CommandError } from '../lib/errors';
import { useAppStore } from '../store';
import { resetAppStore } from '../test/appStore';
import { builtinEndpoints, fakeEndpointBackEnd } from '../test/fakeEndpoints';
import { emitEvent, invoke, listenerCount, resetFakeIpc } from '../test/fakeIpc';
import { ChatView } from './ChatView';

// Animation frames run when a test says so.
let frames: FrameRequestCallback[] = [];
function runFrames() {
  const due = frames;
  frames = [];
  for (const callback of due) callback(0);
}

/** The request id of the latest chat_stream call. */
function currentRequestId(): string | undefined {
  const calls = invoke.mock.calls.filter(([command]) => command === 'chat_stream');
  return (calls[calls.length - 1]?.[1] as { request: { requestId?: string } } | undefined)?.request.requestId;
}

/** Delivers an event of the running question (or the given request id) and runs the next frame. */
function emit(payload: Record<string, unknown>, { frame = true }: { frame?: boolean } = {}) {
  act(() => {
    const event = 'request_id' in payload ? payload : { ...payload, request_id: currentRequestId() };
    emitEvent('koripan-stream-event', event);
    if (frame) runFrames();
  });
}
const step = (type: string, title: string, content = '', icon = '') => ({
  event_type: type,
  step: { step_type: type, title, content, icon },
});

/** chat_stream calls stay open until the test settles them. */
function deferChatStream() {
  const pending: { resolve(value: unknown): void; reject(error: unknown): void }[] = [];
  invoke.mockImplementation((command: string) => {
    if (command === 'chat_stream') return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    return Promise.resolve(1);
  });
  return pending;
}
const chatCalls = () => invoke.mock.calls.filter(([command]) => command === 'chat_stream');

async function ask(user: ReturnType<typeof userEvent.setup>, text: string) {
  await user.type(screen.getByLabelText('问题'), text);
  await user.keyboard('{Enter}');
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  resetAppStore();
  resetFakeIpc();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('asking a question', () => {
  it('shows live steps, then the answer with the steps folded, and sends the whole conversation', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    expect(screen.getByText('你的私人餐饮智囊团')).toBeInTheDocument();

    await ask(user, '我想在商场开一家火锅店，请帮我评估一下这个位置');
    const conversation = useAppStore.getState().conversations[0];
    expect(conversation.title).toBe('我想在商场开一家火锅店，请帮我评估一下这...');
    expect(screen.getByLabelText('问题')).toHaveValue('');
    expect(screen.getByTestId('answer-placeholder')).toBeInTheDocument();
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect(chatCalls()[0][1]).toEqual({
      request: {
        messages: [{ role: 'user', content: '我想在商场开一家火锅店，请帮我评估一下这个位置' }],
        model: 'deepseek-v3',
        temperature: 0.7,
        max_tokens: 4096,
        use_skill: null,
        stream: false,
        stream_answer: true,
        requestId: expect.any(String),
      },
    });

    emit(step('thinking_start', 'Koripan 膳策 正在分析问题...', '启动餐饮AI专家系统', '🧠'));
    emit({ event_type: 'analysis', step: { step_type: 'analysis', title: '' } });
    emit({ event_type: 'analysis', step: { title: '意图识别：选址评估', content: '位置 + 人流量' } });
    const live = screen.getByTestId('thinking-live');
    expect(within(live).getByText('实时处理中')).toBeInTheDocument();
    expect(within(live).getAllByRole('listitem')).toHaveLength(2);
    expect(within(live).getByText('意图识别：选址评估')).toBeInTheDocument();
    expect(within(live).getByText('✓')).toBeInTheDocument();

    emit({ event_type: 'content_chunk', content: '第一版', finished: false });
    emit({ event_type: 'content_chunk', content: '## 结论\n\n> 人流优先', finished: false });
    expect(screen.queryByTestId('thinking-live')).not.toBeInTheDocument();
    expect(screen.getByText('思考过程（2 步）')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: '结论' })).toBeInTheDocument();
    expect(screen.queryByText('第一版')).not.toBeInTheDocument();
    emit({ event_type: 'done', content: '', finished: true, tokens_used: 321 });
    expect(screen.getByText('人流优先')).toBeInTheDocument();
    expect(screen.getByText('321 tokens')).toBeInTheDocument();

    await act(async () => pending[0].resolve('## 结论\n\n> 人流优先'));
    expect(useAppStore.getState().isGenerating).toBe(false);
    expect(listenerCount()).toBe(0);
    expect(screen.getByText('这个位置适合开什么类型的店？')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: /思考过程/ }));
    expect(screen.getByText('收起')).toBeInTheDocument();
    expect(within(screen.getByTestId('thinking-done')).getByLabelText('light bulb')).toBeInTheDocument();
  });

  it('ignores new questions, follow-ups and prompts while one is running', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '成本怎么控制');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));

    const box = screen.getByLabelText('问题');
    expect(box).toBeDisabled();
    expect(screen.queryByTestId('send-button')).not.toBeInTheDocument();
    expect(screen.getByTestId('stop-button')).toBeInTheDocument();
    act(() => {
      useAppStore.getState().navigate({ page: 'chat', question: '怎么降低后厨浪费？' });
    });
    expect(useAppStore.getState().intent).toBeNull();
    fireEvent.change(box, { target: { value: '第二个问题' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box).toHaveValue('第二个问题');
    expect(useAppStore.getState().messages).toHaveLength(2);

    await act(async () => pending[0].resolve('好的'));
    emit({ event_type: 'content_chunk', content: 'late', finished: false });
    expect(screen.queryByText('late')).not.toBeInTheDocument();
    expect(screen.getByText('好的')).toBeInTheDocument();
  });

  it('sends follow-ups and keeps Shift+Enter for new lines', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await user.type(screen.getByLabelText('问题'), '第一行{Shift>}{Enter}{/Shift}第二行');
    expect(screen.getByLabelText('问题')).toHaveValue('第一行\n第二行');
    expect(chatCalls()).toHaveLength(0);
    await user.keyboard('{Enter}');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ event_type: 'content_chunk', content: '先看商圈', finished: false });
    await act(async () => pending[0].resolve('先看商圈'));

    await user.click(screen.getByText('周边竞品情况如何应对？'));
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    const messages = (chatCalls()[1][1] as { request: { messages: unknown[] } }).request.messages;
    expect(messages).toEqual([
      { role: 'user', content: '第一行\n第二行' },
      { role: 'assistant', content: '先看商圈' },
      { role: 'user', content: '周边竞品情况如何应对？' },
    ]);
  });

  it.each([
    ['the error text', 'API error 401 Unauthorized', '⚠️ 请求出错：API error 401 Unauthorized'],
    ['"未知错误" for an empty error', '', '⚠️ 请求出错：未知错误'],
  ])('shows %s when the request fails', async (_label, error, shown) => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '你好');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit(step('ai_synthesis', 'AI 正在综合分析并生成方案'));
    await act(async () => pending[0].reject(error));
    expect(useAppStore.getState().messages[1].content).toBe(shown);
    // The technical text stays visible, small under the guidance.
    expect(screen.getByTestId('answer')).toHaveTextContent(error || '未知错误');
    expect(screen.getByText('思考过程（1 步）')).toBeInTheDocument();
    expect(useAppStore.getState().isGenerating).toBe(false);
  });

  it('sends the chosen skill and model, and shows markup in an answer as text', async () => {
    const pending = deferChatStream();
    useAppStore.setState({ currentModel: 'qwen3-max' });
    useAppStore.getState().setSelectedSkill('L2-menu-engineering', '菜单工程分析');
    const user = userEvent.setup();
    render(<ChatView />);
    expect(screen.getByTestId('selected-skill')).toHaveTextContent('🔧 菜单工程分析');
    expect(screen.queryByText(/Craft|Skills/)).not.toBeInTheDocument();
    await ask(user, '菜单');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect(chatCalls()[0][1]).toMatchObject({ request: { model: 'qwen3-max', use_skill: 'L2-menu-engineering' } });
    emit({
      event_type: 'content_chunk',
      content: '<img src=x onerror="alert(1)"><script>alert(2)</script>',
      finished: false,
    });
    await act(async () => pending[0].resolve(''));
    const answer = screen.getByTestId('answer');
    expect(answer.querySelector('img, script')).toBeNull();
    expect(answer).toHaveTextContent('<img src=x onerror="alert(1)"><script>alert(2)</script>');

    await user.click(screen.getByLabelText('取消技能'));
    expect(useAppStore.getState().selectedSkill).toBeNull();
  });

  it('sends a quick prompt 50 ms after putting it in the box', async () => {
    deferChatStream();
    render(<ChatView />);
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByText('💰 菜单怎么定价合理？'));
      expect(screen.getByLabelText('问题')).toHaveValue('💰 菜单怎么定价合理？');
      expect(useAppStore.getState().messages).toHaveLength(0);
      act(() => vi.advanceTimersByTime(50));
      expect(useAppStore.getState().messages[0].content).toBe('💰 菜单怎么定价合理？');
      expect(screen.getByLabelText('问题')).toHaveValue('');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('streamed answers', () => {
  const historyOf = (call: number) => (chatCalls()[call][1] as { request: { messages: unknown[] } }).request.messages;

  it('grows the answer once per frame, shows the reasoning folded once the answer starts, and ignores other questions', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '毛利怎么算');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));

    emit({ event_type: 'content_chunk', content: '', reasoning: '先想成本', finished: false });
    const reasoning = screen.getByTestId('reasoning');
    expect(within(reasoning).getByText('先想成本')).toBeInTheDocument();
    expect(within(reasoning).getByText('深度思考中...')).toBeInTheDocument();

    // Chunks within one frame reach the page as one update.
    emit({ event_type: 'content_chunk', content: '毛利', reasoning: '先想成本。', finished: false }, { frame: false });
    emit(
      { event_type: 'content_chunk', content: '毛利率是', reasoning: '先想成本。', finished: false },
      { frame: false },
    );
    expect(screen.queryByTestId('answer')).not.toBeInTheDocument();
    act(() => runFrames());
    expect(screen.getByTestId('answer')).toHaveTextContent('毛利率是');
    expect(screen.queryByText('先想成本。')).not.toBeInTheDocument();
    expect(within(screen.getByTestId('reasoning')).getByText('展开')).toBeInTheDocument();

    emit({ event_type: 'content_chunk', content: '别人的回答', finished: false, request_id: 'another-tab' });
    emit({ event_type: 'content_chunk', content: '没有编号的回答', finished: false, request_id: undefined });
    expect(screen.getByTestId('answer')).toHaveTextContent('毛利率是');
    expect(screen.queryByTestId('feedback')).not.toBeInTheDocument();

    emit({
      event_type: 'content_chunk',
      content: '毛利率是六成',
      reasoning: '先想成本。',
      usage: { total_tokens: 88 },
      finished: false,
    });
    emit({ event_type: 'done', content: '', finished: true });
    await act(async () => pending[0].resolve('毛利率是六成'));
    expect(screen.getByText('88 tokens')).toBeInTheDocument();
    expect(screen.getByTestId('feedback')).toBeInTheDocument();

    // The reasoning never goes back to the provider.
    await ask(user, '再细一点');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    expect(historyOf(1)).toEqual([
      { role: 'user', content: '毛利怎么算' },
      { role: 'assistant', content: '毛利率是六成' },
      { role: 'user', content: '再细一点' },
    ]);
  });

  it('keeps the calculation steps and the calculators the answer used, also in the saved conversation', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '食材成本10元，成本率30%，售价多少');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    const figures = '食材成本 ¥10.00 · 成本率 30.0% → 建议售价 ¥33.33 · 单份毛利 ¥23.33';
    emit(step('calculation', '成本计算器', figures, '🔢'));
    emit({
      event_type: 'content_chunk',
      content: '建议售价 33.33 元',
      tools_used: ['cost-calculator', 7],
      finished: false,
    });
    emit({ event_type: 'done', content: '', finished: true });
    await act(async () => pending[0].resolve('建议售价 33.33 元'));

    const conversation = useAppStore
      .getState()
      .conversations.find((candidate) => candidate.id === useAppStore.getState().activeConversationId)!;
    const answer = conversation.messages[conversation.messages.length - 1];
    expect(answer.toolsUsed).toEqual(['cost-calculator']);
    expect(answer.thinkingSteps?.map(({ title, content }) => [title, content])).toContainEqual(['成本计算器', figures]);
    // Saved with the conversation, as sent to the back end.
    await vi.waitFor(() => {
      const saves = invoke.mock.calls.filter(([command]) => command === 'save_conversation');
      const saved = saves[saves.length - 1]?.[1] as { conversation: { messages: { toolsUsed?: unknown }[] } };
      expect(saved.conversation.messages[1].toolsUsed).toEqual(['cost-calculator']);
    });
  });

  it('builds the answer from numbered pieces and asks again for the ones its event stream lost', async () => {
    const pending = deferChatStream();
    const replays: { requestId: string; afterSeq: number }[] = [];
    const kept = [
      { seq: 2, event_type: 'content_chunk', offset: 3, delta: '😀先看', reasoning_offset: 0, reasoning_delta: '想' },
      { seq: 3, event_type: 'content_chunk', offset: 7, delta: '商圈', finished: false },
    ];
    invoke.mockImplementation((command: string, args: { requestId: string; afterSeq: number }) => {
      if (command === 'chat_stream') return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      if (command !== 'replay_chat_events') return Promise.resolve(1);
      replays.push(args);
      const events = kept
        .filter((event) => event.seq > args.afterSeq)
        .map((event) => ({ ...event, request_id: args.requestId }));
      return Promise.resolve({ events, complete: true });
    });
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '在哪开店');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));

    emit({ seq: 1, event_type: 'content_chunk', offset: 0, delta: '选址：', finished: false });
    expect(screen.getByTestId('answer')).toHaveTextContent('选址：');
    // Number 2 and 3 never came; 4 shows the gap.
    emit({ seq: 4, event_type: 'content_chunk', offset: 9, delta: '。', finished: false });
    await vi.waitFor(() => expect(replays).toEqual([{ requestId: currentRequestId(), afterSeq: 1 }]));
    await vi.waitFor(() => {
      act(runFrames);
      expect(screen.getByTestId('answer')).toHaveTextContent('选址：😀先看商圈');
    });
    // Once caught up, 4 again is applied; a repeat of it is not.
    emit({ seq: 4, event_type: 'content_chunk', offset: 9, delta: '。', finished: false });
    emit({ seq: 4, event_type: 'content_chunk', offset: 9, delta: '。', finished: false });
    expect(screen.getByTestId('answer')).toHaveTextContent(/^选址：😀先看商圈。$/);
    expect(useAppStore.getState().messages[1].reasoning).toBe('想');
  });

  it("keeps the command's own answer when the event stream lost the end, and says why an answer was cut", async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '写一份员工手册');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ seq: 1, event_type: 'content_chunk', offset: 0, delta: '第一章', finished: false });
    // The stream went quiet; the replay has nothing any more (1 is not a page of events).
    const whole = '第一章 总则\n\n第二章 排班'.repeat(50);
    await act(async () => pending[0].resolve(whole));
    expect(invoke).toHaveBeenCalledWith('replay_chat_events', { requestId: currentRequestId(), afterSeq: 1 });
    const answer = useAppStore.getState().messages[1];
    expect(answer).toMatchObject({ content: whole, isStreaming: false, isThinkingComplete: true });

    const note = '与模型服务的连接在回答中途断开，回答不完整。可以点“重新生成”再试一次。';
    await ask(user, '再写一份');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    emit({ seq: 1, event_type: 'content_chunk', content: '第一章 总', cut: note, finished: false });
    emit({ seq: 2, event_type: 'done', content: '', finished: true });
    await act(async () => pending[1].resolve('第一章 总'));
    expect(screen.getByTestId('answer-cut')).toHaveTextContent(note);
    expect(screen.getAllByTestId('follow-ups')).toHaveLength(1);
    expect(useAppStore.getState().messages[3]).toMatchObject({ content: '第一章 总', cut: note });
  });

  it('does not show an answer as finished while text its event stream lost is missing', async () => {
    const pending = deferChatStream();
    invoke.mockImplementation((command: string, args: { requestId: string }) => {
      if (command === 'chat_stream') return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      if (command !== 'replay_chat_events') return Promise.resolve(1);
      // Numbers 2 to 4 are no longer kept; 5 is.
      const kept = { seq: 5, event_type: 'content_chunk', offset: 40, delta: '尾声', request_id: args.requestId };
      return Promise.resolve({ events: [kept], complete: false });
    });
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '写一份很长的开店计划');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ seq: 1, event_type: 'content_chunk', offset: 0, delta: '第一章', finished: false });
    emit({ seq: 6, event_type: 'done', content: '', finished: true });
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('replay_chat_events', expect.anything()));
    emit({ seq: 6, event_type: 'done', content: '', finished: true });
    act(runFrames);
    expect(useAppStore.getState().messages[1]).toMatchObject({ content: '第一章', isStreaming: true });
    expect(screen.queryByTitle('这个回答有帮助')).not.toBeInTheDocument();

    const whole = `第一章${'开店'.repeat(20)}尾声`;
    await act(async () => pending[0].resolve(whole));
    expect(useAppStore.getState().messages[1]).toMatchObject({ content: whole, isStreaming: false });
    expect(screen.getByTitle('这个回答有帮助')).toBeInTheDocument();
  });

  it('stops with the button or Escape and keeps the text so far, marked and rateable', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '怎么做营销');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ event_type: 'content_chunk', content: '先做抖音', finished: false });
    const requestId = currentRequestId();

    await user.click(screen.getByTestId('stop-button'));
    expect(invoke).toHaveBeenCalledWith('cancel_chat', { requestId });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(invoke.mock.calls.filter(([command]) => command === 'cancel_chat')).toHaveLength(2);

    emit({ event_type: 'content_chunk', content: '先做抖音，再', stopped: true, finished: false });
    emit({ event_type: 'done', content: '', finished: true });
    await act(async () => pending[0].resolve('先做抖音，再'));
    expect(screen.getByTestId('answer')).toHaveTextContent('先做抖音，再');
    expect(screen.getByTestId('answer-stopped')).toHaveTextContent('（已停止）');
    expect(screen.getByTitle('这个回答有帮助')).toBeInTheDocument();
    expect(screen.getByTitle('复制')).toBeInTheDocument();
    expect(screen.getByTestId('send-button')).toBeInTheDocument();
  });

  it('regenerates the last answer with the same history, replacing it', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '怎么排班');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ event_type: 'content_chunk', content: '第一版回答', finished: false });
    await act(async () => pending[0].resolve('第一版回答'));

    await user.click(screen.getByTitle('重新生成'));
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    expect(historyOf(1)).toEqual([{ role: 'user', content: '怎么排班' }]);
    expect(screen.queryByText('第一版回答')).not.toBeInTheDocument();
    emit({ event_type: 'content_chunk', content: '第二版回答', finished: false });
    await act(async () => pending[1].resolve('第二版回答'));
    expect(useAppStore.getState().messages.map((message) => message.content)).toEqual(['怎么排班', '第二版回答']);
  });

  it('edits the last question after a confirm line and replaces what followed it', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '租金多少合适');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ event_type: 'content_chunk', content: '一成五以内', finished: false });
    await act(async () => pending[0].resolve('一成五以内'));

    await user.click(screen.getByTitle('编辑'));
    expect(screen.getByTestId('edit-confirm')).toHaveTextContent('这条问题之后的回答将被新的回答替换');
    const box = screen.getByLabelText('编辑问题');
    await user.clear(box);
    await user.type(box, '商场店租金多少合适');
    await user.click(within(screen.getByTestId('message-user')).getByRole('button', { name: '发送' }));
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    expect(historyOf(1)).toEqual([{ role: 'user', content: '商场店租金多少合适' }]);
    expect(useAppStore.getState().messages.map((message) => message.content)).toEqual(['商场店租金多少合适', '']);
  });

  it('shows an error with guidance and "重试" but no rating, and never sends errors or offline replies back', async () => {
    const pending = deferChatStream();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '你好');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ event_type: 'content_chunk', content: '您好！（离线演示）', offline: true, finished: false });
    await act(async () => pending[0].resolve('您好！（离线演示）'));

    await ask(user, '成本怎么算');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    expect(historyOf(1)).toEqual([
      { role: 'user', content: '你好' },
      { role: 'user', content: '成本怎么算' },
    ]);
    await act(async () => pending[1].reject(new CommandError('provider_busy', 'API error 429 Too Many Requests')));
    expect(screen.getByTestId('error-technical')).toHaveTextContent('API error 429 Too Many Requests');
    expect(screen.getByText('⚠️ 服务繁忙或请求太频繁')).toBeInTheDocument();
    const bubbles = screen.getAllByTestId('message-assistant');
    const failed = bubbles[bubbles.length - 1];
    expect(within(failed).queryByTestId('feedback')).not.toBeInTheDocument();
    expect(within(failed).queryByTestId('follow-ups')).not.toBeInTheDocument();

    await user.click(within(failed).getByRole('button', { name: /重试/ }));
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(3));
    expect(historyOf(2)).toEqual(historyOf(1));
    await act(async () => pending[2].reject(new CommandError('provider_auth', 'API error 401 Unauthorized')));
    await ask(user, '那怎么办');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(4));
    expect(JSON.stringify(historyOf(3))).not.toContain('请求出错');
  });
});

describe('answer controls', () => {
  async function answered(user: ReturnType<typeof userEvent.setup>, question = '员工流失怎么办') {
    const pending = deferChatStream();
    render(<ChatView />);
    await ask(user, question);
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    emit({ event_type: 'content_chunk', content: '提高人效', finished: false });
    await act(async () => pending[0].resolve('提高人效'));
    return useAppStore.getState().messages[1];
  }

  it('records "答非所问" with its question and shows the label even when the call fails', async () => {
    const user = userEvent.setup();
    const answer = await answered(user);
    invoke.mockRejectedValue('学习系统未初始化');
    await user.click(screen.getByTitle('需要改进'));
    expect(screen.getByText('内容错误')).toBeInTheDocument();
    expect(screen.getByText('违规/有害')).toBeInTheDocument();
    await user.click(screen.getByText('答非所问'));
    expect(screen.getByText('📝 已记录')).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith('submit_feedback', {
      req: {
        messageId: answer.id,
        userQuery: '员工流失怎么办',
        aiResponse: '提高人效',
        skillUsed: null,
        feedbackType: 'negative',
        reason: 'irrelevant',
        comment: null,
      },
    });
    await vi.waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('🧠 [Feedback] ❌ 提交失败（UI已更新）:', '学习系统未初始化'),
    );
    expect(screen.getByText('怎么降低员工流失率？')).toBeInTheDocument();
  });

  it('rates positively and can cancel the reasons', async () => {
    const user = userEvent.setup();
    await answered(user);
    await user.click(screen.getByTitle('需要改进'));
    await user.click(screen.getByText('取消'));
    await user.click(screen.getByTitle('这个回答有帮助'));
    expect(screen.getByText('✅ 有帮助')).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledWith(
      'submit_feedback',
      expect.objectContaining({ req: expect.objectContaining({ feedbackType: 'positive', reason: null }) }),
    );
  });

  it('changes a rating already given, and a 👎 takes the owner’s own words', async () => {
    const user = userEvent.setup();
    const answer = await answered(user);
    await user.click(screen.getByTitle('这个回答有帮助'));
    expect(screen.getByText('✅ 有帮助')).toBeInTheDocument();

    await user.click(screen.getByTitle('修改评价'));
    await user.click(screen.getByTitle('需要改进'));
    await user.type(screen.getByLabelText('哪里不对（选填）'), '  人效数据说错了 ');
    await user.click(screen.getByText('内容错误'));
    expect(screen.getByText('📝 已记录')).toBeInTheDocument();
    expect(invoke).toHaveBeenLastCalledWith('submit_feedback', {
      req: expect.objectContaining({
        messageId: answer.id,
        feedbackType: 'negative',
        reason: 'wrong',
        comment: '人效数据说错了',
      }),
    });
    expect(useAppStore.getState().messages[1].rating).toBe('negative');

    // Words without a reason, then back to 👍.
    await user.click(screen.getByTitle('修改评价'));
    await user.click(screen.getByTitle('需要改进'));
    await user.type(screen.getByLabelText('哪里不对（选填）'), '太笼统');
    await user.click(screen.getByText('只提交说明'));
    expect(invoke).toHaveBeenLastCalledWith('submit_feedback', {
      req: expect.objectContaining({ messageId: answer.id, reason: null, comment: '太笼统' }),
    });
    await user.click(screen.getByTitle('修改评价'));
    await user.click(screen.getByTitle('这个回答有帮助'));
    expect(invoke).toHaveBeenLastCalledWith('submit_feedback', {
      req: expect.objectContaining({ messageId: answer.id, feedbackType: 'positive', reason: null, comment: null }),
    });
    expect(useAppStore.getState().messages[1].rating).toBe('positive');
  });

  it('copies the answer, confirms for 1.5 s and records the copy', async () => {
    const user = userEvent.setup();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const answer = await answered(user);
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByTitle('复制'));
      expect(screen.getByTitle('复制')).toHaveTextContent('✅');
      expect(writeText).toHaveBeenCalledWith('提高人效');
      await vi.waitFor(() =>
        expect(invoke).toHaveBeenCalledWith('record_implicit_feedback', { messageId: answer.id, actionType: 'copy' }),
      );
      act(() => vi.advanceTimersByTime(1500));
      expect(screen.getByTitle('复制')).not.toHaveTextContent('✅');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the owner's bubble", () => {
  it("shows the letter of the owner's name, not the first character of the question", () => {
    useAppStore.setState({ userName: '王老板' });
    useAppStore.getState().addMessageToActive({ id: 'q', role: 'user', content: '冷库温度', timestamp: new Date() });
    const { container } = render(<ChatView />);
    expect(container.querySelector('.avatar-user')).toHaveTextContent('王');
  });
});

describe('清空对话', () => {
  it('empties the conversation with an undo that brings every message back', async () => {
    invoke.mockResolvedValue({ updatedAt: new Date().toISOString() });
    const user = userEvent.setup();
    const id = useAppStore.getState().createConversation('食安记录');
    useAppStore
      .getState()
      .addMessageToActive({ id: 'q', role: 'user', content: '冷库温度异常', timestamp: new Date() });
    render(<ChatView />);
    await act(async () => {});
    const savesBefore = invoke.mock.calls.length;
    const [headerClear] = screen.getAllByRole('button', { name: '清空对话' });
    await user.click(headerClear);
    expect(screen.queryByText('冷库温度异常')).not.toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: '清空对话' }).every((button) => button.hasAttribute('disabled'))).toBe(
      true,
    );
    expect(screen.getByRole('status')).toHaveTextContent('已清空「食安记录」');
    await user.click(screen.getByRole('button', { name: '撤销' }));
    expect(screen.getByText('冷库温度异常')).toBeInTheDocument();
    expect(useAppStore.getState().conversations.find((conversation) => conversation.id === id)?.messages).toHaveLength(
      1,
    );
    const savedEmpty = invoke.mock.calls
      .slice(savesBefore)
      .some(([command, args]) => command === 'save_conversation' && (args as any).conversation.messages.length === 0);
    expect(savedEmpty).toBe(false);
  });
});

describe('expert greeting', () => {
  it('is taken once, has no rating buttons and is kept when the first question starts a conversation', async () => {
    deferChatStream();
    useAppStore.getState().navigate({ page: 'chat', greeting: '你好，我是选址顾问' });
    const user = userEvent.setup();
    const { unmount } = render(<ChatView />);
    expect(screen.getByText('你好，我是选址顾问')).toBeInTheDocument();
    expect(useAppStore.getState().intent).toBeNull();
    expect(useAppStore.getState().messages[0].id).toMatch(/^expert-greeting-\d+$/);
    expect(screen.queryByTitle('这个回答有帮助')).not.toBeInTheDocument();
    expect(screen.queryByTestId('feedback')).not.toBeInTheDocument();

    await ask(user, '商场店怎么样');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect((chatCalls()[0][1] as { request: { messages: unknown[] } }).request.messages).toEqual([
      { role: 'assistant', content: '你好，我是选址顾问' },
      { role: 'user', content: '商场店怎么样' },
    ]);
    expect(useAppStore.getState().getActiveConversation()?.messages).toHaveLength(3);
    unmount();
    render(<ChatView />);
    expect(screen.getAllByText('你好，我是选址顾问')).toHaveLength(1);
  });
});

const ENDPOINTS = () => builtinEndpoints({ dashscope: { keySource: 'keyring', keyHint: 'ab12' } });

/** A back end with endpoints; chat_stream answers at once. */
function backEndWith(endpoints: ReturnType<typeof ENDPOINTS>) {
  fakeEndpointBackEnd(endpoints, (command) => (command === 'chat_stream' ? '模拟的回答' : null));
}

describe('model selector', () => {
  it('names the model each endpoint sends with its key status, and automatic choice says which one it picked', async () => {
    backEndWith(ENDPOINTS());
    await useAppStore.getState().refreshEndpoints();
    const user = userEvent.setup();
    render(<ChatView />);
    const button = () => screen.getByTestId('model-button');
    expect(button()).toHaveTextContent('DeepSeek · deepseek-flash');
    expect(button()).toHaveAttribute('title', '快速对话 · 未配置密钥');

    await user.click(button());
    expect(screen.getByRole('option', { name: /^阿里百炼 · qwen-max/ })).toHaveTextContent('旗舰级对话 · 已配置');
    expect(screen.getByRole('option', { name: /^硅基流动 · Qwen\/Qwen3-32B/ })).toHaveTextContent('未配置密钥');
    expect(screen.getByRole('option', { name: /^自动选择/ })).toHaveTextContent('将使用 阿里百炼 · qwen-max');
    await user.click(screen.getByRole('option', { name: /^自动选择/ }));
    expect(button()).toHaveTextContent('自动 · 阿里百炼 · qwen-max');
    // The panel's switch and Settings' 自动模式 show the same state.
    await user.click(button());
    expect(screen.getByRole('switch', { name: '自动模式' })).toBeChecked();
    await user.keyboard('{Escape}');
    expect(screen.queryByTestId('model-panel')).not.toBeInTheDocument();

    // Auto sends the model it picked: the first with a key, in the picker's order.
    await ask(user, '你好');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect((chatCalls()[0][1] as { request: { model: string } }).request.model).toBe('qwen3-max');
  });

  it('adds a custom model through the back end, picks it by its endpoint id and deletes it', async () => {
    backEndWith(ENDPOINTS());
    await useAppStore.getState().refreshEndpoints();
    const user = userEvent.setup();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    render(<ChatView />);
    const button = () => screen.getByTestId('model-button');

    await user.click(button());
    await user.click(screen.getByText('添加自定义模型'));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByPlaceholderText('如：我的GPT-4o、Claude Sonnet'), '我的模型');
    await user.click(within(dialog).getByText('✅ 确认添加'));
    expect(alert).toHaveBeenCalledWith('请填写完整信息');
    await user.type(within(dialog).getByPlaceholderText(/^sk-/), 'sk-abc');
    await user.type(within(dialog).getByPlaceholderText(/^如：https/), 'https://llm.example.com/v1');
    await user.type(within(dialog).getByPlaceholderText(/^如：gpt-4o/), 'gpt-4o');
    await user.click(within(dialog).getByText('✅ 确认添加'));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(invoke).toHaveBeenCalledWith('save_endpoint', {
      request: { name: '我的模型', baseUrl: 'https://llm.example.com/v1', model: 'gpt-4o', apiKey: 'sk-abc' },
    });

    // Added from the chat bar, it is the model in use: the chip and the requests agree.
    expect(useAppStore.getState()).toMatchObject({ currentModel: 'custom-3', activeModelId: 'custom-3' });
    expect(button()).toHaveTextContent('我的模型');
    await ask(user, '你好');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect((chatCalls()[0][1] as { request: { model: string } }).request.model).toBe('custom-3');

    await user.click(button());
    expect(screen.getByText('gpt-4o · llm.example.com/v1 · 已配置')).toBeInTheDocument();
    await user.click(screen.getByRole('option', { name: /^DeepSeek/ }));
    expect(useAppStore.getState()).toMatchObject({ currentModel: 'deepseek-v3', activeModelId: null });
    await user.click(button());
    await user.click(within(screen.getByTestId('model-panel')).getByText('我的模型'));
    expect(useAppStore.getState()).toMatchObject({ currentModel: 'custom-3', activeModelId: 'custom-3' });

    await user.click(button());
    await user.click(screen.getByLabelText('删除 我的模型'));
    expect(confirm).toHaveBeenCalledWith('确定删除此模型？');
    await vi.waitFor(() => expect(useAppStore.getState().customModels).toHaveLength(0));
    expect(useAppStore.getState().activeModelId).toBeNull();
    await user.click(screen.getByText('内容由 AI 生成，请核实重要信息'));
    expect(screen.queryByTestId('model-panel')).not.toBeInTheDocument();
  });
});

describe('without a key', () => {
  it('says so before sending and opens Settings at that model', async () => {
    backEndWith(ENDPOINTS());
    await useAppStore.getState().refreshEndpoints();
    const user = userEvent.setup();
    render(<ChatView />);
    await ask(user, '菜单怎么定价');
    expect(screen.getByTestId('key-notice')).toHaveTextContent('「DeepSeek · deepseek-flash」还没有配置 API Key');
    expect(chatCalls()).toHaveLength(0);
    expect(screen.getByLabelText('问题')).toHaveValue('菜单怎么定价');

    await user.click(screen.getByRole('button', { name: '去设置' }));
    expect(useAppStore.getState()).toMatchObject({
      activeTab: 'settings',
      intent: { page: 'settings', tab: 'models', endpointId: 'deepseek' },
    });
    expect(screen.queryByTestId('key-notice')).not.toBeInTheDocument();

    // The owner may still send and get the offline sample.
    await user.click(screen.getByLabelText('问题'));
    await user.keyboard('{Enter}');
    await user.click(screen.getByRole('button', { name: '仍然发送' }));
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
  });

  it('says on the welcome card why keys are gone after a restart without a keyring, and how to keep them', async () => {
    const endpoints = ENDPOINTS();
    endpoints[1].keySource = 'none';
    backEndWith(endpoints);
    await useAppStore.getState().refreshEndpoints();
    useAppStore.setState({ secretsInMemoryOnly: true });
    render(<ChatView />);
    // The card's script loads on demand.
    const card = await screen.findByTestId('welcome-card', {}, { timeout: 10_000 });
    expect(within(card).getByTestId('keyring-notice')).toHaveTextContent('重启后需重新填写');
    expect(within(card).getByTestId('keyring-notice')).toHaveTextContent('gnome-keyring');
  });

  it('welcomes a first start with no key anywhere, tests the pasted key and saves it once it works', async () => {
    const endpoints = ENDPOINTS();
    endpoints[1].keySource = 'none';
    backEndWith(endpoints);
    await useAppStore.getState().refreshEndpoints();
    const user = userEvent.setup();
    useAppStore.setState({ currentModel: 'qwen3-max' });
    render(<ChatView />);
    const card = await screen.findByTestId('welcome-card');
    expect(card).toHaveTextContent('platform.deepseek.com');
    expect(card).toHaveTextContent('cloud.siliconflow.cn');
    expect(card).toHaveTextContent('bailian.console.aliyun.com');
    invoke.mockImplementationOnce(async () => ({
      ok: false,
      status: 401,
      url: '',
      latencyMs: 5,
      message: 'API Key 无效：请检查是否复制完整、是否属于这个服务（和地区）（HTTP 401）',
    }));
    await user.type(within(card).getByLabelText('API Key'), 'sk-typo');
    await user.click(within(card).getByRole('button', { name: '测试连接' }));
    expect(await within(card).findByTestId('welcome-result')).toHaveTextContent('这个 Key 没有保存');
    expect(invoke).not.toHaveBeenCalledWith('save_endpoint', expect.anything());

    await user.clear(within(card).getByLabelText('API Key'));
    await user.type(within(card).getByLabelText('API Key'), '  sk-new-key-9c3a ');
    await user.click(within(card).getByRole('button', { name: '测试连接' }));
    expect(await within(card).findByTestId('welcome-result')).toHaveTextContent('✅ 连接成功');
    expect(invoke).toHaveBeenCalledWith('test_endpoint', { id: 'deepseek', request: { apiKey: 'sk-new-key-9c3a' } });
    expect(invoke).toHaveBeenCalledWith('save_endpoint', { request: { id: 'deepseek', apiKey: 'sk-new-key-9c3a' } });
    expect(useAppStore.getState().currentModel).toBe('deepseek-v3');
    // The result stays in sight although a key now exists; the first question closes the card.
    await act(async () => {});
    expect(screen.getByTestId('welcome-result')).toHaveTextContent('✅ 连接成功');
    await ask(user, '你好');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect(screen.queryByTestId('welcome-card')).not.toBeInTheDocument();
  });
});

describe('a conversation started from an expert', () => {
  it('remembers the expert, sends it with every question and shows its avatar and name', async () => {
    const pending = deferChatStream();
    useAppStore
      .getState()
      .createConversation('菜单工程师', { id: 'm2-menu', name: '菜单工程师', avatar: '📋', color: '#2563EB' });
    useAppStore.getState().navigate({ page: 'chat', greeting: '你好！我是菜单工程师。' });
    const user = userEvent.setup();
    render(<ChatView />);

    await ask(user, '菜单怎么调');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    expect(chatCalls()[0][1]).toMatchObject({ request: { expert: 'm2-menu' } });
    expect(useAppStore.getState().getActiveConversation()?.expert?.id).toBe('m2-menu');
    expect(screen.getByTestId('chat-expert')).toHaveTextContent('菜单工程师');
    expect(screen.getByText('📋')).toBeInTheDocument();
    emit({ event_type: 'content_chunk', content: '先看毛利', finished: false });
    await act(async () => pending[0].resolve('先看毛利'));

    await ask(user, '再细一点');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(2));
    expect(chatCalls()[1][1]).toMatchObject({ request: { expert: 'm2-menu' } });

    // A plain conversation sends no expert.
    act(() => {
      useAppStore.getState().createConversation('新对话');
    });
    await act(async () => pending[1].resolve(''));
    await ask(user, '房租');
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(3));
    expect((chatCalls()[2][1] as { request: Record<string, unknown> }).request).not.toHaveProperty('expert');
    expect(screen.queryByTestId('chat-expert')).not.toBeInTheDocument();
  });
});

describe('switching conversations', () => {
  const message = (id: string, role: 'user' | 'assistant', content: string) => ({
    id,
    role,
    content,
    timestamp: new Date(),
    thinkingSteps: [],
    isThinkingComplete: true,
  });

  // A layout for jsdom: questions 100 px high, answers 1000 px, a view 600 px high.
  function fakeLayout() {
    const heightOf = (element: Element) => (element.getAttribute('data-testid') === 'message-user' ? 100 : 1000);
    const spies = [
      vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
        let top = 0;
        for (let sibling = this.previousElementSibling; sibling; sibling = sibling.previousElementSibling) {
          top += heightOf(sibling);
        }
        return this.dataset.testid?.startsWith('message-') ? top : 0;
      }),
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600),
      vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
        return Array.from(this.querySelectorAll('[data-testid^=message-]'), heightOf).reduce((a, b) => a + b, 0);
      }),
    ];
    return () => spies.forEach((spy) => spy.mockRestore());
  }

  it('opens a conversation at the start of its last answer and follows only while the owner has not scrolled up', () => {
    invoke.mockResolvedValue({ id: 'saved', updatedAt: new Date().toISOString() });
    const restore = fakeLayout();
    try {
      const store = useAppStore.getState();
      store.createConversation('长对话');
      const long = useAppStore.getState().activeConversationId!;
      for (let i = 0; i < 4; i += 1)
        store.addMessageToActive(message(`m${i}`, i % 2 ? 'assistant' : 'user', `第${i}条`));
      store.createConversation('新对话');
      const other = useAppStore.getState().activeConversationId!;
      render(<ChatView />);
      const view = screen.getByTestId('chat-scroll');

      // 100 + 1000 + 100 px above the last answer; its end would be at 1600.
      act(() => useAppStore.getState().switchConversation(long));
      expect(screen.getAllByTestId('answer')).toHaveLength(2);
      expect(view.scrollTop).toBe(1200 - 12);
      fireEvent.scroll(view);

      // A new question and its answer: the view moves to the new answer's start.
      act(() => useAppStore.getState().addMessageToActive(message('m4', 'user', '再问一句')));
      act(() => useAppStore.getState().addMessageToActive(message('m5', 'assistant', '好')));
      fireEvent.scroll(view);
      expect(view.scrollTop).toBe(2300 - 12);

      // Scrolled up by the owner: new text does not pull the view away.
      view.scrollTop = 300;
      fireEvent.scroll(view);
      act(() => useAppStore.getState().updateMessageInActive('m5', { content: '好的，再说几句' }));
      expect(view.scrollTop).toBe(300);

      // Another conversation and back: following starts again.
      act(() => useAppStore.getState().switchConversation(other));
      act(() => useAppStore.getState().switchConversation(long));
      expect(view.scrollTop).toBe(2300 - 12);
    } finally {
      restore();
    }
  });

  it('keeps the newest messages of a long conversation on the page and adds older ones where the owner reads', async () => {
    // The marker above the window reports coming into view when the test says so.
    let nearView: IntersectionObserverCallback = () => {};
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: IntersectionObserverCallback) {
          nearView = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    const reachMarker = () =>
      act(() => nearView([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
    deferChatStream();
    const restore = fakeLayout();
    try {
      const store = useAppStore.getState();
      store.createConversation('很长的对话');
      const long = useAppStore.getState().activeConversationId!;
      for (let i = 0; i < 30; i += 1)
        store.addMessageToActive(message(`m${i}`, i % 2 ? 'assistant' : 'user', `第${i}条`));
      store.createConversation('新对话');
      const other = useAppStore.getState().activeConversationId!;
      const user = userEvent.setup();
      render(<ChatView />);
      const view = screen.getByTestId('chat-scroll');
      const firstQuestion = () => screen.getAllByTestId('message-user')[0].textContent;

      act(() => useAppStore.getState().switchConversation(long));
      expect(screen.getAllByTestId('message-user')).toHaveLength(6);
      expect(firstQuestion()).toContain('第18条');

      // The owner reads at the top: twelve more join above, the view stays on what it showed.
      view.scrollTop = 0;
      fireEvent.click(screen.getByRole('button', { name: '显示更早的 18 条消息' }));
      expect(firstQuestion()).toContain('第6条');
      expect(view.scrollTop).toBe(6 * 1100);
      view.scrollTop = 0;
      reachMarker();
      expect(firstQuestion()).toContain('第0条');
      expect(screen.queryByTestId('earlier-messages')).toBeNull();

      // Another conversation and back, or a new question: the newest twelve again.
      act(() => useAppStore.getState().switchConversation(other));
      act(() => useAppStore.getState().switchConversation(long));
      expect(firstQuestion()).toContain('第18条');
      fireEvent.click(screen.getByTestId('earlier-messages'));
      await ask(user, '再问一句');
      expect(screen.getAllByTestId('message-user')).toHaveLength(6);
      expect(firstQuestion()).toContain('第20条');
    } finally {
      restore();
    }
  });
});
